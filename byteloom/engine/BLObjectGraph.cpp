/*
 * Stores which objects depend on which, and orders or groups objects by those edges. Each object
 * gets a dense number that indexes m_objects and m_dependencies, so the walks work on numbers and
 * turn them back into objects for the result. Both walks go depth first along dependencies and
 * keep their own stack of frames, so a long chain does not deepen the call stack.
 */
#include "BLObjectGraph.h"

#include "BLAssert.h"

#include <algorithm>

namespace byteloom {

void BLObjectGraph::reserve(std::size_t objects)
{
    m_ids.reserve(objects);
    m_objects.reserve(objects);
    m_dependencies.reserve(objects);
}

std::uint32_t BLObjectGraph::idFor(Object object)
{
    // The new number is the index the two push operations below fill, which keeps m_ids, m_objects
    // and m_dependencies in step.
    const auto [it, inserted] = m_ids.try_emplace(object, static_cast<std::uint32_t>(m_objects.size()));
    if (inserted) {
        // kNone means "no number", so it must not be given to an object.
        BL_ASSERT(m_objects.size() < kNone);
        m_objects.push_back(object);
        m_dependencies.emplace_back();
    }
    return it->second;
}

std::uint32_t BLObjectGraph::idOf(Object object) const
{
    const auto it = m_ids.find(object);
    return it == m_ids.end() ? kNone : it->second;
}

void BLObjectGraph::addDependencyForObject(Object depend, Object obj)
{
    REQUIRE_NOT_NULL(depend);
    REQUIRE_NOT_NULL(obj);
    const std::uint32_t o = idFor(obj);
    // Both numbers are fetched before the reference to the list is taken: idFor can grow
    // m_dependencies and move its lists.
    const std::uint32_t d = idFor(depend);
    std::vector<std::uint32_t> &list = m_dependencies[o];
    // True only for the object's first dependency, so obj enters m_containedObjects once.
    if (list.empty())
        m_containedObjects.push_back(obj);
    if (list.size() < kSetThreshold) {
        if (std::find(list.begin(), list.end(), d) != list.end())
            return;
    } else {
        // From kSetThreshold entries on, a set answers the duplicate check. It is filled from the
        // list the first time and gets each later addition too, so both hold the same numbers; the
        // list alone keeps the order of adding.
        auto &set = m_largeSets[o];
        if (set.empty())
            set.insert(list.begin(), list.end());
        if (!set.insert(d).second)
            return;
    }
    list.push_back(d);
}

// Looks at direct dependencies only, not at those reached through other objects.
bool BLObjectGraph::objectHasDependency(Object obj, Object depend) const
{
    REQUIRE_NOT_NULL(obj);
    REQUIRE_NOT_NULL(depend);
    const std::uint32_t o = idOf(obj);
    const std::uint32_t d = idOf(depend);
    if (o == kNone || d == kNone)
        return false;
    const auto set = m_largeSets.find(o);
    if (set != m_largeSets.end())
        return set->second.count(d) != 0;
    const auto &list = m_dependencies[o];
    return std::find(list.begin(), list.end(), d) != list.end();
}

std::vector<BLObjectGraph::Object> BLObjectGraph::dependenciesForObject(Object obj) const
{
    REQUIRE_NOT_NULL(obj);
    std::vector<Object> result;
    const std::uint32_t o = idOf(obj);
    if (o != kNone) {
        for (const std::uint32_t d : m_dependencies[o])
            result.push_back(m_objects[d]);
    }
    return result;
}

bool BLObjectGraph::hasDependencies(Object obj) const
{
    const std::uint32_t o = idOf(obj);
    return o != kNone && !m_dependencies[o].empty();
}

// Tarjan's algorithm. Components come out with dependencies first, and include objects that are
// reached from the given ones without being among them. With A depending on B, and B on A and C,
// starting from A gives {C}, then {B, A}.
std::vector<std::vector<BLObjectGraph::Object>>
BLObjectGraph::stronglyConnectedComponentsForObjects(const std::vector<Object> &objects) const
{
    // Objects without any edge that are not known to the graph get numbers after the known ones.
    std::vector<Object> all = m_objects;
    std::unordered_map<Object, std::uint32_t> extra;
    std::vector<std::uint32_t> roots;
    roots.reserve(objects.size());
    for (Object object : objects) {
        std::uint32_t id = idOf(object);
        if (id == kNone) {
            const auto [it, inserted] = extra.try_emplace(object, static_cast<std::uint32_t>(all.size()));
            if (inserted)
                all.push_back(object);
            id = it->second;
        }
        roots.push_back(id);
    }
    const std::size_t count = all.size();
    static const std::vector<std::uint32_t> kNoEdges;
    auto successors = [&](std::uint32_t v) -> const std::vector<std::uint32_t> & {
        // Numbers past m_dependencies belong to the extra objects, which have no edges. kNoEdges
        // is static so that the returned reference stays valid.
        return v < m_dependencies.size() ? m_dependencies[v] : kNoEdges;
    };
    std::vector<std::uint32_t> index(count, kNone);
    std::vector<std::uint32_t> lowLink(count, 0);
    std::vector<char> onStack(count, 0);
    std::vector<std::uint32_t> stack;
    struct Frame
    {
        std::uint32_t v;
        std::size_t next;
    };
    std::vector<Frame> calls;
    std::vector<std::vector<Object>> result;
    std::uint32_t counter = 0;
    auto visit = [&](std::uint32_t v) {
        index[v] = lowLink[v] = counter++;
        stack.push_back(v);
        onStack[v] = 1;
        calls.push_back(Frame{v, 0});
    };
    for (const std::uint32_t root : roots) {
        if (index[root] != kNone)
            continue;
        visit(root);
        while (!calls.empty()) {
            Frame &frame = calls.back();
            const auto &next = successors(frame.v);
            if (frame.next < next.size()) {
                // The position advances before visit(), which may reallocate calls and leave frame
                // dangling; frame must not be used after that call.
                const std::uint32_t w = next[frame.next++];
                if (index[w] == kNone)
                    visit(w);
                else if (onStack[w])
                    lowLink[frame.v] = std::min(lowLink[frame.v], index[w]);
                continue;
            }
            const std::uint32_t v = frame.v;
            calls.pop_back();
            // Nothing reachable from v leads further back on the stack, so v and everything above
            // it form one component.
            if (lowLink[v] == index[v]) {
                std::vector<Object> component;
                std::uint32_t popped;
                do {
                    popped = stack.back();
                    stack.pop_back();
                    onStack[popped] = 0;
                    component.push_back(all[popped]);
                } while (popped != v);
                result.push_back(std::move(component));
            }
            // Hands the link up to the object this one was visited from, as the return of a
            // recursive call would.
            if (!calls.empty())
                lowLink[calls.back().v] = std::min(lowLink[calls.back().v], lowLink[v]);
        }
    }
    BL_ASSERT(stack.empty());
    return result;
}

// Places each object after its dependencies: if A depends on B, the result is B, A. The given
// objects must be distinct, include every dependency reached and contain no cycle; otherwise an
// assertion fails.
std::vector<BLObjectGraph::Object>
BLObjectGraph::topologicallySortObjects(const std::vector<Object> &objects) const
{
    std::unordered_set<Object> given(objects.begin(), objects.end());
    BL_ASSERT(given.size() == objects.size()); // no object twice
    enum : char { kUnseen, kPending, kPlaced };
    std::vector<char> state(m_objects.size(), kUnseen);
    std::vector<Object> result;
    result.reserve(objects.size());
    struct Frame
    {
        std::uint32_t v;
        std::size_t next;
    };
    std::vector<Frame> calls;
    for (Object root : objects) {
        const std::uint32_t r = idOf(root);
        if (r == kNone) {
            // Not in the graph at all: no dependencies, nothing depends on it here.
            result.push_back(root);
            continue;
        }
        if (state[r] == kPlaced)
            continue;
        // No walk is open between two roots, so an object met earlier is already placed and cannot
        // be pending.
        BL_ASSERT(state[r] == kUnseen);
        state[r] = kPending;
        calls.push_back(Frame{r, 0});
        while (!calls.empty()) {
            Frame &frame = calls.back();
            const auto &dependencies = m_dependencies[frame.v];
            if (frame.next < dependencies.size()) {
                const std::uint32_t w = dependencies[frame.next++];
                if (state[w] == kPlaced)
                    continue;
                // Pending objects are those on the current path, so meeting one closes a loop; an
                // object depending on itself is caught here too.
                BL_ASSERT(state[w] != kPending); // a cycle
                state[w] = kPending;
                calls.push_back(Frame{w, 0});
                continue;
            }
            state[frame.v] = kPlaced;
            result.push_back(m_objects[frame.v]);
            // Popped last, because frame refers to this element.
            calls.pop_back();
        }
    }
    // An object is placed once, so a larger result means that a dependency outside the given
    // objects was pulled in.
    BL_ASSERT(result.size() == objects.size());
    for (Object o : result)
        BL_ASSERT(given.count(o) != 0); // every dependency must be among the given objects
    return result;
}

} // namespace byteloom
