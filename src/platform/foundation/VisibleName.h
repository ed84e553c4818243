#pragma once

#include <QByteArray>
#include <QString>

namespace zembo {

// A name (or a path) as it is shown: every character that would act on the text around it
// instead of being seen is written as a "\u202E"-style escape (a backslash, "u" and four
// upper-case hexadecimal digits). These are the C0 controls, DEL and the C1 controls, the line
// and paragraph separators, and the marks, embeddings, overrides and isolates that set the
// direction of text (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069). Everything else is
// kept, so a name without them is shown as it is, and an escaped name escapes to itself.
// Only for showing: the name a file operation uses stays the name itself.
QString visibleName(const QString &name);

// The same for UTF-8 text (a page written as UTF-8); bytes that are not UTF-8 pass unchanged,
// and a text without such characters comes back as itself (shared, not copied).
QByteArray visibleNameUtf8(const QByteArray &utf8);

// What an editable field that was filled with visibleName(name) now stands for: the name
// itself while the field still shows it unchanged, else what the user typed.
QString editedName(const QString &shown, const QString &name);

// Each line of a text that may hold several (an alert's message) made visible by itself: the
// line feeds between the lines stay.
QString visibleLines(const QString &text);

} // namespace zembo
