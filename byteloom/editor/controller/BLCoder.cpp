/*
 * Gives the base coder its behaviour: its encode and decode operations all end in notKeyed, which
 * reports a failed assertion and does not return. A keyed coder therefore has to override each
 * operation it is to support, as one left out stops the program when called. The default view
 * handle of BLCodable is defined here too.
 */
#include "BLCoder.h"

#include "BLRepresenter.h"

namespace byteloom {

// Kept out of BLCodable.h, which only forward-declares the handle: a unique_ptr needs the complete
// type where it may destroy its object.
std::unique_ptr<BLRepresenterViewHandle> BLCodable::representerViewHandle()
{
    return nullptr;
}

BLCoder::~BLCoder() = default;

// Declared [[noreturn]], so BLAssertionFailed must not return either. The function name passed on
// is notKeyed itself; the operation that was called shows only in the call stack.
void BLCoder::notKeyed() const
{
    BLAssertionFailed(__func__, __FILE__, __LINE__, "[self allowsKeyedCoding]");
}

void BLCoder::encodeObjectForKey(const BLCodable *, const char *)
{
    notKeyed();
}

void BLCoder::encodeObjectsForKey(const std::vector<const BLCodable *> &, const char *)
{
    notKeyed();
}

void BLCoder::encodeBoolForKey(bool, const char *)
{
    notKeyed();
}

void BLCoder::encodeInt64ForKey(std::int64_t, const char *)
{
    notKeyed();
}

void BLCoder::encodeDoubleForKey(double, const char *)
{
    notKeyed();
}

void BLCoder::encodePointForKey(QPointF, const char *)
{
    notKeyed();
}

void BLCoder::encodeFontForKey(const std::optional<QFont> &, const char *)
{
    notKeyed();
}

void BLCoder::encodeColorsForKey(const std::optional<QList<QColor>> &, const char *)
{
    notKeyed();
}

void BLCoder::encodeDataForKey(const std::optional<QByteArray> &, const char *)
{
    notKeyed();
}

// From here on the functions have a result but no return statement, which is valid only because
// notKeyed never comes back.
bool BLCoder::containsValueForKey(const char *) const
{
    notKeyed();
}

bool BLCoder::decodeBoolForKey(const char *)
{
    notKeyed();
}

std::int64_t BLCoder::decodeInt64ForKey(const char *)
{
    notKeyed();
}

double BLCoder::decodeDoubleForKey(const char *)
{
    notKeyed();
}

QPointF BLCoder::decodePointForKey(const char *)
{
    notKeyed();
}

std::optional<QFont> BLCoder::decodeFontForKey(const char *)
{
    notKeyed();
}

std::optional<QList<QColor>> BLCoder::decodeColorsForKey(const char *)
{
    notKeyed();
}

std::optional<QByteArray> BLCoder::decodeDataForKey(const char *)
{
    notKeyed();
}

// The class test is not called. The header's templates for a given class go through these four
// object functions and so end here as well.
BLCodable *BLCoder::decodeObjectForKey(const char *, const ClassTest &)
{
    notKeyed();
}

std::unique_ptr<BLCodable> BLCoder::decodeOwnedObjectForKey(const char *, const ClassTest &)
{
    notKeyed();
}

std::shared_ptr<BLCodable> BLCoder::decodeSharedObjectForKey(const char *, const ClassTest &)
{
    notKeyed();
}

std::vector<std::shared_ptr<BLCodable>> BLCoder::decodeSharedObjectsForKey(const char *, const ClassTest &)
{
    notKeyed();
}

} // namespace byteloom
