#pragma once

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace byteloom {

// A directed graph over objects compared by identity, where an edge records that one object
// depends on another. Traversals are iterative, so dependency chains of any length fit.
class BLObjectGraph
{
public:
    using Object = const void *;

    // Records that obj depends on depend (an object may depend on itself).
    void addDependencyForObject(Object depend, Object obj);
    bool objectHasDependency(Object obj, Object depend) const;
    // The object's dependencies in the order they were added, or null when it has none.
    const std::vector<Object> *dependenciesForObject(Object obj) const;
    // Objects with at least one dependency, in the order of their first dependency.
    const std::vector<Object> &containedObjects() const { return m_containedObjects; }

    // Tarjan's strongly connected components of everything reachable from the objects, each
    // component listed after every component it depends on.
    std::vector<std::vector<Object>> stronglyConnectedComponentsForObjects(const std::vector<Object> &objects) const;
    // The objects ordered so that each comes after all of its dependencies. A cycle or a
    // dependency outside the given objects stops the program.
    std::vector<Object> topologicallySortObjects(const std::vector<Object> &objects) const;

private:
    struct Dependencies
    {
        std::vector<Object> list;
        std::unordered_set<Object> set;
    };
    std::unordered_map<Object, Dependencies> m_graph;
    std::vector<Object> m_containedObjects;
};

} // namespace byteloom
