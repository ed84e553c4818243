#pragma once

namespace zembo {

// Raises the soft limit on open descriptors to the hard one, at most 65,536. The program waits
// on descriptors with poll and epoll only (never select, which stops at 1,024), and its web
// server keeps small files open between requests, as many as half this limit.
void raiseOpenFileLimit();

} // namespace zembo
