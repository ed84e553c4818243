# Small helpers shared by the folder CMakeLists files.

# zembo_add_subdirectories(): adds every direct subfolder that holds a CMakeLists.txt,
# so a new area needs no edit of its parent.
function(zembo_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# zembo_sources(VAR DIR...): the .cpp/.h files below the given folders (recursive).
function(zembo_sources var)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
    list(APPEND result ${found})
  endforeach()
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# zembo_register_test(NAME [TIMEOUT s] [LOCK resource]): a GoogleTest program registered with
# CTest as one test, so the servers a program starts once serve all its tests. TIMEOUT bounds the
# whole program (default 1800 s, a hang's limit rather than its normal time). With LOCK it never
# runs beside another program holding the same resource, on the whole machine.
# `<program> --gtest_filter=...` runs single tests.
function(zembo_register_test name)
  cmake_parse_arguments(R "" "TIMEOUT;LOCK" "" ${ARGN})
  if(NOT R_TIMEOUT)
    set(R_TIMEOUT 1800)
  endif()
  if(R_LOCK)
    # The file lock holds the resource against test runs of other build trees on the machine too.
    # flock keeps the lock itself (-o): a daemon the test forks must not inherit it and hold it
    # past the test. A lock still held after 15 minutes
    # fails the test with flock's message rather than spending the whole time limit.
    add_test(NAME ${name} COMMAND flock -o -w 900 /tmp/zembo-test-${R_LOCK}.lock $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${R_LOCK})
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${R_TIMEOUT} ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  # Its expected seconds when ZEMBO_TEST_COSTS ("name:seconds" items) names it.
  foreach(cost IN LISTS ZEMBO_TEST_COSTS)
    if(cost MATCHES "^${name}:([0-9]+)$")
      set_tests_properties(${name} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()

# zembo_test(NAME SOURCES ... LIBS ... [QT] [TIMEOUT s] [LOCK resource]): one GoogleTest
# executable registered with CTest (see zembo_register_test). With QT the shared main creates a
# QApplication on the offscreen platform.
function(zembo_test name)
  cmake_parse_arguments(T "QT" "TIMEOUT;LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE zembo_test_qtmain ${T_LIBS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  # Tests find the tree and the built programs through these two definitions.
  target_compile_definitions(${name} PRIVATE ZEMBO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             ZEMBO_BUILD_DIR="${PROJECT_BINARY_DIR}")
  zembo_register_test(${name} TIMEOUT "${T_TIMEOUT}" LOCK "${T_LOCK}")
endfunction()

# zembo_test_objects(NAME SOURCES ... [LIBS ...]): helper sources several test or benchmark
# programs share, compiled once and linked into each program that names NAME among its
# libraries. Objects rather than an archive: every program gets all of them, as when it listed
# the sources itself. They see the tests' folder and their own, and the tree's and the build's
# paths as test programs do.
function(zembo_test_objects name)
  cmake_parse_arguments(O "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${O_SOURCES})
  target_link_libraries(${name} PUBLIC ${O_LIBS})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE ZEMBO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             ZEMBO_BUILD_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# zembo_library(NAME DIRS dir... [PUBLIC_LIBS lib...] [PRIVATE_LIBS lib...]):
# a static library of every source below the folders; an interface library while
# the folders hold no source yet, so dependants link either way.
function(zembo_library name)
  cmake_parse_arguments(L "" "" "DIRS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  zembo_sources(srcs ${L_DIRS})
  set(cpp ${srcs})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(cpp)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_PRIVATE_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_PUBLIC_LIBS})
  endif()
endfunction()

# zembo_link_themes(TARGET): the rendered themes appear beside the target's executable, where
# the type registry looks for them (its bundle folder is the executable's folder).
function(zembo_link_themes target)
  add_dependencies(${target} zembo_themes)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink "${ZEMBO_BUNDLE_DIR}/themes" "$<TARGET_FILE_DIR:${target}>/themes")
endfunction()

# zembo_link_program_icons(TARGET): the program's icons appear beside the target's executable,
# where the type registry finds them ("Open with..." lists viewers with the small one).
function(zembo_link_program_icons target)
  foreach(icon AppIcon29x29.png AppIcon60x60.png)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E create_symlink "${ZEMBO_BUNDLE_DIR}/${icon}" "$<TARGET_FILE_DIR:${target}>/${icon}")
  endforeach()
endfunction()

# zembo_bench(NAME SOURCES ... LIBS ... [SMOKE_ARGS ...] [THEMES]): a benchmark executable.
# CTest runs it once on small inputs (label "bench") so CI knows it still works; the real
# comparison against a reference tool is run with `make bench`. THEMES: it reads file types
# and icons, so the build's themes are linked beside it.
function(zembo_bench name)
  cmake_parse_arguments(B "THEMES" "" "SOURCES;LIBS;SMOKE_ARGS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  if(B_THEMES)
    zembo_link_themes(${name})
  endif()
  if(ZEMBO_BUILD_TESTS)
    add_test(NAME bench.${name} COMMAND ${name} ${B_SMOKE_ARGS})
    set_tests_properties(bench.${name} PROPERTIES LABELS bench TIMEOUT 600
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZEMBO_BENCH_SMOKE=1")
  endif()
endfunction()

# zembo_theme_icon(<out-var> ICON <context/name> SIZES <size-folder>...): the path of the
# icon theme's drawing of <context/name> from the first size folder that has one; stops the
# configuration when none does.
function(zembo_theme_icon out_var)
  cmake_parse_arguments(ARG "" "ICON" "SIZES" ${ARGN})
  string(REGEX MATCH "^([^/ ]+)/([^ ]+)$" ok "${ARG_ICON}")
  foreach(size IN LISTS ARG_SIZES)
    set(candidate "${ZEMBO_ICON_THEME_DIR}/${CMAKE_MATCH_1}/${size}/${CMAKE_MATCH_2}.svg")
    if(EXISTS "${candidate}")
      set(${out_var} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "icon ${ARG_ICON} not found in ${ZEMBO_ICON_THEME_DIR}")
endfunction()

# zembo_all_targets(<out-var>): every target the project's folders define.
function(zembo_all_targets out_var)
  set(all)
  set(dirs "${CMAKE_SOURCE_DIR}")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(children DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${children})
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${out_var} ${all} PARENT_SCOPE)
endfunction()

# zembo_moc_only_where_needed(): a test or benchmark target none of whose files (nor the
# headers of the same name beside them) declares a Q_OBJECT, Q_GADGET or Q_NAMESPACE builds
# without moc; its moc step and the compile of moc's empty output took seconds each, for over
# a hundred targets. A test file that gains one needs CMake run again (until then the link
# names the missing vtable). Called once, after every target exists.
function(zembo_moc_only_where_needed)
  zembo_all_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(automoc ${target} AUTOMOC)
    get_target_property(type ${target} TYPE)
    get_target_property(folder ${target} SOURCE_DIR)
    if(NOT automoc OR NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR
       NOT folder MATCHES "^${PROJECT_SOURCE_DIR}/(tests|bench)(/|$)")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    set(needed FALSE)
    foreach(source IN LISTS sources)
      if(needed OR source MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${folder}" OUTPUT_VARIABLE path)
      cmake_path(REPLACE_EXTENSION path LAST_ONLY ".h" OUTPUT_VARIABLE header)
      foreach(file IN ITEMS "${path}" "${header}")
        if(EXISTS "${file}")
          file(STRINGS "${file}" found REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
          if(found)
            set(needed TRUE)
          endif()
        endif()
      endforeach()
    endforeach()
    if(NOT needed)
      set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    endif()
  endforeach()
endfunction()

# zembo_autogen_follows_sources(): moc looks again at a target whenever its list of sources
# changes (a new header found by a glob, a file added to a list). Ninja re-runs a target's moc
# step only when a file it already knew changed, so a new Q_OBJECT header would go unseen.
# Each moc'd target keeps a file naming its sources; when that list differs at configure time,
# the target's moc stamp goes and its moc step runs again. Called once, after every target exists.
function(zembo_autogen_follows_sources)
  zembo_all_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(automoc ${target} AUTOMOC)
    get_target_property(type ${target} TYPE)
    if(NOT automoc OR type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(binary_dir ${target} BINARY_DIR)
    list(JOIN sources "\n" content)
    set(list_file "${binary_dir}/CMakeFiles/${target}_sources.txt")
    set(old "")
    if(EXISTS "${list_file}")
      file(READ "${list_file}" old)
    endif()
    if(NOT old STREQUAL content)
      file(WRITE "${list_file}" "${content}")
      file(REMOVE "${binary_dir}/${target}_autogen/timestamp")
    endif()
  endforeach()
endfunction()

# zembo_compile_closure(<out-var> TARGET): the targets whose headers and definitions TARGET
# compiles with: those it links, and those they pass on to whoever links them.
function(zembo_compile_closure out_var target)
  set(seen)
  get_target_property(todo ${target} LINK_LIBRARIES)
  while(todo)
    list(POP_FRONT todo item)
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(link AND NOT link MATCHES "NOTFOUND$" AND NOT link MATCHES "^\\$<")
        list(APPEND todo ${link})
      endif()
    endforeach()
  endwhile()
  set(${out_var} ${seen} PARENT_SCOPE)
endfunction()

# zembo_precompile_common_headers(): the Qt and standard headers most files include are parsed
# once into a precompiled header that every target building against Qt Widgets reuses; test
# programs (the targets below tests/) reuse a second one that adds GoogleTest and is optimised as
# they are (Qt's test headers stay out: Qt Test gives each program its own build-folder
# definition, which the header would have to match). Called once, after every target exists.
# The compiler accepts a header only where the target's options match the header's.
function(zembo_precompile_common_headers)
  set(qt_headers <algorithm> <atomic> <functional> <memory> <optional> <string> <vector>
      <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject> <QPointer>
      <QString> <QStringList> <QTimer> <QUrl> <QApplication> <QImage> <QLabel> <QLineEdit>
      <QPainter> <QPushButton> <QToolButton> <QVBoxLayout> <QWidget>)
  set(source "${CMAKE_BINARY_DIR}/zembo_pch.cpp")
  file(WRITE "${source}" "")
  add_library(zembo_pch_qt OBJECT "${source}")
  set_target_properties(zembo_pch_qt PROPERTIES AUTOMOC OFF)
  target_link_libraries(zembo_pch_qt PRIVATE Qt6::Widgets)
  target_precompile_headers(zembo_pch_qt PRIVATE ${qt_headers})
  if(TARGET GTest::gtest)
    add_library(zembo_pch_test OBJECT "${source}")
    set_target_properties(zembo_pch_test PROPERTIES AUTOMOC OFF)
    target_link_libraries(zembo_pch_test PRIVATE Qt6::Widgets GTest::gtest)
    target_precompile_headers(zembo_pch_test PRIVATE ${qt_headers} <gtest/gtest.h> <QTemporaryDir>)
    # The header is accepted only by files built with the same optimisation.
    target_compile_options(zembo_pch_test PRIVATE ${ZEMBO_TEST_OPTIMIZATION})
  endif()

  zembo_all_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR target MATCHES "^zembo_pch_")
      continue()
    endif()
    zembo_compile_closure(closure ${target})
    if(NOT "Qt6::Widgets" IN_LIST closure)
      continue()
    endif()
    get_target_property(folder ${target} SOURCE_DIR)
    if(TARGET zembo_pch_test AND "GTest::gtest" IN_LIST closure AND folder MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)")
      target_precompile_headers(${target} REUSE_FROM zembo_pch_test)
    else()
      target_precompile_headers(${target} REUSE_FROM zembo_pch_qt)
    endif()
  endforeach()
endfunction()
