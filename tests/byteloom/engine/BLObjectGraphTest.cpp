/*
 * Builds small dependency graphs whose nodes are the addresses of local variables and checks the
 * components, direct dependencies and topological order read back from them. An edge is added as
 * (what is depended on, what depends on it), and results list a dependency before its dependents.
 * The stops at the end cover input that has no valid order or names no object.
 */
#include "BLObjectGraph.h"

#include <gtest/gtest.h>

#include <vector>

using namespace byteloom;

namespace {

using Object = BLObjectGraph::Object;

TEST(BLObjectGraph, ComponentsAndOrderTable)
{
    int a = 0, b = 0, c = 0, d = 0;
    BLObjectGraph selfLoop;
    selfLoop.addDependencyForObject(&a, &a);
    EXPECT_EQ(selfLoop.stronglyConnectedComponentsForObjects({&a}), (std::vector<std::vector<Object>>{{&a}}));

    BLObjectGraph pair;
    pair.addDependencyForObject(&b, &a);
    pair.addDependencyForObject(&a, &b);
    pair.addDependencyForObject(&a, &c); // c depends on a
    // a and b depend on each other and form one component; c depends on a, so its component comes
    // second. For the cycle only the size is checked, which leaves the order inside it open.
    const auto components = pair.stronglyConnectedComponentsForObjects({&a, &b, &c});
    ASSERT_EQ(components.size(), 2u);
    EXPECT_EQ(components[0].size(), 2u);
    EXPECT_EQ(components[1], (std::vector<Object>{&c}));
    EXPECT_TRUE(pair.objectHasDependency(&c, &a));
    EXPECT_FALSE(pair.objectHasDependency(&a, &c));
    EXPECT_TRUE(pair.dependenciesForObject(&d).empty());
    EXPECT_EQ(pair.dependenciesForObject(&c), (std::vector<Object>{&a}));

    BLObjectGraph none;
    // Without edges each object is its own component, in the order of the argument.
    EXPECT_EQ(none.stronglyConnectedComponentsForObjects({&a, &b, &c}),
              (std::vector<std::vector<Object>>{{&a}, {&b}, {&c}}));

    BLObjectGraph order;
    order.addDependencyForObject(&b, &a); // a depends on b
    EXPECT_EQ(order.topologicallySortObjects({&a, &b}), (std::vector<Object>{&b, &a}));
    // The edge decides the order, whichever way the input lists the two objects.
    EXPECT_EQ(order.topologicallySortObjects({&b, &a}), (std::vector<Object>{&b, &a}));
}

// Millions of operations in one dependency chain must not exhaust a thread's stack.
TEST(BLObjectGraph, LongChainsAreTraversedWithoutRecursion)
{
    constexpr std::size_t kCount = 2000000;
    std::vector<char> nodes(kCount);
    std::vector<Object> objects;
    objects.reserve(kCount);
    BLObjectGraph graph;
    for (std::size_t i = 0; i < kCount; ++i) {
        objects.push_back(&nodes[i]);
        if (i + 1 < kCount)
            graph.addDependencyForObject(&nodes[i + 1], &nodes[i]); // i depends on i + 1
    }
    const auto components = graph.stronglyConnectedComponentsForObjects(objects);
    ASSERT_EQ(components.size(), kCount);
    // The last node depends on nothing, so it leads both results, and node 0, which needs the
    // whole chain, ends the sorted one.
    EXPECT_EQ(components.front(), (std::vector<Object>{&nodes[kCount - 1]}));
    const auto sorted = graph.topologicallySortObjects(objects);
    ASSERT_EQ(sorted.size(), kCount);
    EXPECT_EQ(sorted.front(), &nodes[kCount - 1]);
    EXPECT_EQ(sorted.back(), &nodes[0]);

    // One big cycle is one component.
    graph.addDependencyForObject(&nodes[0], &nodes[kCount - 1]);
    EXPECT_EQ(graph.stronglyConnectedComponentsForObjects(objects).size(), 1u);
}

TEST(BLObjectGraphDeathTest, ContractStops)
{
    // The threadsafe style runs the test program anew for each death check instead of only
    // forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int a = 0, b = 0;
    BLObjectGraph cycle;
    cycle.addDependencyForObject(&a, &b);
    cycle.addDependencyForObject(&b, &a);
    EXPECT_DEATH(cycle.topologicallySortObjects({&a, &b}), "Assertion failed");
    BLObjectGraph outside;
    outside.addDependencyForObject(&b, &a);
    // a depends on b, which is not in the list to sort: a dependency outside the list stops the
    // sort, and listing a twice does not make up for it.
    EXPECT_DEATH(outside.topologicallySortObjects({&a}), "Assertion failed");
    EXPECT_DEATH(outside.topologicallySortObjects({&a, &a}), "Assertion failed");
    EXPECT_DEATH(outside.addDependencyForObject(nullptr, &a), "NULL value for parameter depend");
}

} // namespace
