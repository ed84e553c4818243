#include "BLObjectGraph.h"

#include "BLAssert.h"

#include <algorithm>

namespace byteloom {

void BLObjectGraph::addDependencyForObject(Object depend, Object obj)
{
    REQUIRE_NOT_NULL(depend);
    REQUIRE_NOT_NULL(obj);
    auto [it, inserted] = m_graph.try_emplace(obj);
    if (inserted)
        m_containedObjects.push_back(obj);
    if (it->second.set.insert(depend).second)
        it->second.list.push_back(depend);
}

bool BLObjectGraph::objectHasDependency(Object obj, Object depend) const
{
    REQUIRE_NOT_NULL(obj);
    REQUIRE_NOT_NULL(depend);
    const auto it = m_graph.find(obj);
    return it != m_graph.end() && it->second.set.count(depend) != 0;
}

const std::vector<BLObjectGraph::Object> *BLObjectGraph::dependenciesForObject(Object obj) const
{
    REQUIRE_NOT_NULL(obj);
    const auto it = m_graph.find(obj);
    return it == m_graph.end() ? nullptr : &it->second.list;
}

std::vector<std::vector<BLObjectGraph::Object>>
BLObjectGraph::stronglyConnectedComponentsForObjects(const std::vector<Object> &objects) const
{
    struct Marks
    {
        std::size_t index;
        std::size_t lowLink;
        bool onStack;
    };
    struct Frame
    {
        Object v;
        const std::vector<Object> *successors;
        std::size_t next;
    };
    std::unordered_map<Object, Marks> marks;
    std::vector<Object> stack;
    std::vector<Frame> calls;
    std::vector<std::vector<Object>> result;
    std::size_t counter = 0;

    auto visit = [&](Object v) {
        marks[v] = Marks{counter, counter, true};
        ++counter;
        stack.push_back(v);
        calls.push_back(Frame{v, dependenciesForObject(v), 0});
    };
    for (Object root : objects) {
        if (marks.count(root))
            continue;
        visit(root);
        while (!calls.empty()) {
            Frame &frame = calls.back();
            if (frame.successors && frame.next < frame.successors->size()) {
                Object w = (*frame.successors)[frame.next++];
                const auto it = marks.find(w);
                if (it == marks.end()) {
                    visit(w);
                } else if (it->second.onStack) {
                    Marks &mv = marks[frame.v];
                    mv.lowLink = std::min(mv.lowLink, it->second.index);
                }
                continue;
            }
            const Object v = frame.v;
            calls.pop_back();
            Marks &mv = marks[v];
            if (mv.lowLink == mv.index) {
                std::vector<Object> component;
                Object popped;
                do {
                    popped = stack.back();
                    stack.pop_back();
                    marks[popped].onStack = false;
                    component.push_back(popped);
                } while (popped != v);
                result.push_back(std::move(component));
            }
            if (!calls.empty()) {
                Marks &parent = marks[calls.back().v];
                parent.lowLink = std::min(parent.lowLink, marks[v].lowLink);
            }
        }
    }
    BL_ASSERT(stack.empty());
    return result;
}

std::vector<BLObjectGraph::Object> BLObjectGraph::topologicallySortObjects(const std::vector<Object> &objects) const
{
    std::unordered_set<Object> given(objects.begin(), objects.end());
    BL_ASSERT(given.size() == objects.size()); // no object twice
    std::unordered_set<Object> pending;
    std::unordered_set<Object> placed;
    std::vector<Object> result;
    result.reserve(objects.size());
    struct Frame
    {
        Object v;
        const std::vector<Object> *dependencies;
        std::size_t next;
    };
    std::vector<Frame> calls;
    for (Object root : objects) {
        if (placed.count(root))
            continue;
        BL_ASSERT(!pending.count(root));
        pending.insert(root);
        calls.push_back(Frame{root, dependenciesForObject(root), 0});
        while (!calls.empty()) {
            Frame &frame = calls.back();
            if (frame.dependencies && frame.next < frame.dependencies->size()) {
                Object w = (*frame.dependencies)[frame.next++];
                if (placed.count(w))
                    continue;
                BL_ASSERT(!pending.count(w)); // a cycle
                pending.insert(w);
                calls.push_back(Frame{w, dependenciesForObject(w), 0});
                continue;
            }
            pending.erase(frame.v);
            placed.insert(frame.v);
            result.push_back(frame.v);
            calls.pop_back();
        }
    }
    BL_ASSERT(result.size() == objects.size());
    for (Object o : result)
        BL_ASSERT(given.count(o) != 0); // every dependency must be among the given objects
    return result;
}

} // namespace byteloom
