#pragma once

namespace zembo {

// Registers the property-list editor ("eu.brumvek.zembo.plistviewer") with the viewer
// registry.
class PropertyListViewerRegistration
{
public:
    static void registerPropertyListViewer();
};

} // namespace zembo
