#pragma once

#include <QString>

namespace zembo {

// Small text operations shared by the stores and screens.
class StringExtensions
{
public:
    // Index of the first (last) UTF-16 unit equal to c; -1 when there is none.
    static qsizetype findCharacter(const QString &text, QChar c);
    static qsizetype findCharacterReverse(const QString &text, QChar c);
    // Compares the first UTF-8 bytes of two texts (0 for an empty text): when exactly one
    // of them is an ASCII letter, that text comes first (-1 when it is a); otherwise the
    // bytes compare as signed numbers. Answers -1, 0 or 1.
    static int compareFirstCharWithAlphabetsHighestOrder(const QString &a, const QString &b);
    // The user part of a server URL: the text as UTF-8 with every byte but the unreserved
    // characters (letters, digits, "-", ".", "_", "~") percent-escaped, so that ";", "/",
    // "?", ":", "@", "&", "=", "+", ",", "$", "#" and "%" can never end the user part.
    static QString stringByAddingPercentEscapesForUsername(const QString &user);
};

} // namespace zembo
