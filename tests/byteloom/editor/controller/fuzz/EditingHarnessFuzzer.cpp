// libFuzzer target over the editing harness: the first bytes make the fixture file, the rest
// choose the steps (typing, overwriting, deleting, pasting, selections, undo and redo). Any
// difference from the vector model aborts.
#include "../EditingHarness.h"

#include "BLBTreeByteArray.h"
#include "BLFileByteSlice.h"
#include "BLFileReference.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Has to be set before the application object exists, which reads it to choose its platform
    // plugin. The last argument replaces a value already in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace byteloom;
    if (size < 1)
        return 0;
    // The first byte asks for a length of up to 255, cut to what is there: 200 in an input of 51
    // bytes gives a fixture of 50 and leaves no bytes for steps.
    const std::size_t fixtureLength = std::min<std::size_t>(data[0], size - 1);
    std::vector<std::uint8_t> fixture(data + 1, data + 1 + fixtureLength);
    std::size_t position = 1 + fixtureLength;

    char path[] = "/tmp/bl-editing-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        std::abort();
    if (!fixture.empty() && write(fd, fixture.data(), fixture.size()) != ssize_t(fixture.size()))
        std::abort();
    close(fd);
    auto file = BLFileReference::createWithPath(path);
    auto array = BLBTreeByteArray::create();
    if (!fixture.empty())
        array->insertByteSliceInRange(BLFileByteSlice::createWithFile(file), BLRange{0, 0});
    {
        // The inner scope destroys the harness before the file it reads is unlinked.
        test::EditingHarness harness(array, fixture, 2.5, [](const std::string &message) {
            std::fprintf(stderr, "%s\n", message.c_str());
            std::abort();
        });
        const auto next = [&](std::uint64_t bound) -> std::uint64_t {
            // With one possible answer no input is spent, and a bound of 0 never reaches the
            // modulo below.
            if (bound <= 1)
                return 0;
            std::uint64_t value = 0;
            // Takes two bytes, high one first: 01 30 is 304, which under a bound of 100 gives 4.
            // Once the input has run out the answer is 0.
            for (int i = 0; i < 2 && position < size; ++i)
                value = value << 8 | data[position++];
            return value % bound;
        };
        while (position < size)
            harness.step(next);
        harness.unwindAndReplay();
    }
    unlink(path);
    return 0;
}
