#pragma once

namespace zembo {

// Registers the hex editor screen for the viewer "eu.brumvek.zembo.hexeditor" and gives it
// the program's pictures, and installs the byte engine's Qt adapters (main-thread
// dispatch and timers, the clipboard) that the editor needs.
class HexEditorRegistration
{
public:
    static void registerHexEditor();
};

} // namespace zembo
