#pragma once

namespace zembo {

// Registers the archive browser ("zipviewer") with the viewer dispatch.
class ArchiveViewerRegistration
{
public:
    static void registerArchiveViewers();
};

} // namespace zembo
