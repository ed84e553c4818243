#pragma once

// One line per event, printf-style, to standard error (and the journal through it when
// the program runs as a service). Never pass a secret to these.
namespace zembo {

void logLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace zembo

#define ZLOG(...) ::zembo::logLine(__VA_ARGS__)
