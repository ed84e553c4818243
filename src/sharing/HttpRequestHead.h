#pragma once

#include "sharing/HttpRequest.h"

#include <cstddef>
#include <optional>

namespace zembo {

// The request heads the listener answers by itself: a "GET" or "HEAD" of an origin-form
// target ("/" and visible ASCII) over HTTP/1.1, single spaces in the request line, every line
// ending in CR LF, header names of token characters, values without control characters (tabs
// allowed), exactly one Host field, and no field that announces a body or a change of
// protocol (Content-Length, Transfer-Encoding, Expect, Upgrade). Anything else, or a head
// not yet whole within `size`, gives none: the caller leaves it to the full parser.
// On success `request` holds the method, target, version and the fields (values without the
// blanks around them), `closeAfter` whether the client asked to close after the reply
// ("Connection: close"), and the result is the head's length including its blank line.
std::optional<size_t> parsePlainRequestHead(const char *data, size_t size, HttpRequest &request,
                                            bool &closeAfter);

} // namespace zembo
