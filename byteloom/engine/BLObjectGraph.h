#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace byteloom {

// A directed graph over objects compared by identity, where an edge records that one object
// depends on another. Objects get dense numbers inside, so traversals run over plain arrays;
// they are iterative, so dependency chains of any length fit.
class BLObjectGraph
{
public:
    using Object = const void *;

    // Room for this many objects without rehashing.
    void reserve(std::size_t objects);
    // Records that obj depends on depend (an object may depend on itself).
    void addDependencyForObject(Object depend, Object obj);
    bool objectHasDependency(Object obj, Object depend) const;
    // The object's dependencies in the order they were added, or empty when it has none.
    std::vector<Object> dependenciesForObject(Object obj) const;
    bool hasDependencies(Object obj) const;
    // Calls fn for each of the object's dependencies, in the order they were added.
    template <class Fn> void forEachDependency(Object obj, Fn &&fn) const
    {
        const std::uint32_t o = idOf(obj);
        if (o == kNone)
            return;
        for (const std::uint32_t d : m_dependencies[o])
            fn(m_objects[d]);
    }
    // Objects with at least one dependency, in the order of their first dependency.
    const std::vector<Object> &containedObjects() const { return m_containedObjects; }

    // Tarjan's strongly connected components of everything reachable from the objects, each
    // component listed after every component it depends on.
    std::vector<std::vector<Object>>
    stronglyConnectedComponentsForObjects(const std::vector<Object> &objects) const;
    // The objects ordered so that each comes after all of its dependencies. A cycle or a
    // dependency outside the given objects stops the program.
    std::vector<Object> topologicallySortObjects(const std::vector<Object> &objects) const;

private:
    // Long dependency lists get a set for the duplicate check; short ones are scanned.
    static constexpr std::size_t kSetThreshold = 16;

    std::uint32_t idFor(Object object);
    std::uint32_t idOf(Object object) const; // kNone when unknown
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    std::unordered_map<Object, std::uint32_t> m_ids;
    std::vector<Object> m_objects;
    std::vector<std::vector<std::uint32_t>> m_dependencies;
    std::unordered_map<std::uint32_t, std::unordered_set<std::uint32_t>> m_largeSets;
    std::vector<Object> m_containedObjects;
};

} // namespace byteloom
