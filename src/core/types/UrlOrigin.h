#pragma once

namespace zembo {

// Where a request to open a URL came from. A request from outside (the command line, a
// second start, the desktop) may show a folder, select a file and open it in a viewer that
// only shows it; it must not mount, install, unpack or run anything before the user has
// confirmed.
enum class UrlOrigin { User, Outside };

} // namespace zembo
