#pragma once

#include "BLAssert.h"
#include "BLCodable.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace byteloom {

// Chooses the constructor that makes an empty instance for decoding: no defaults that
// announce anything, initWithCoder fills in the fields.
struct BLDecodingTag
{
};

// The coding interface of the package's classes. This base is a coder that is not keyed:
// the classes accept keyed coders only and stop the program when handed one like it (see
// BL_REQUIRE_KEYED_CODER). BLKeyedArchiver and BLKeyedUnarchiver are the keyed ones.
//
// Objects are written by reference: an object written twice, or one that refers back to the
// object that writes it, is one object in the archive and is read back as one. Decoding
// answers objects in three ways: a link (a plain pointer, not owned, valid while the
// unarchiver or the object's owner keeps it), owned alone (unique), or shared; an object is
// handed to one owner only, and the unarchiver keeps every object nobody took until it goes.
class BLCoder
{
public:
    BLCoder() = default;
    virtual ~BLCoder();
    BLCoder(const BLCoder &) = delete;
    BLCoder &operator=(const BLCoder &) = delete;

    virtual bool allowsKeyedCoding() const { return false; }

    // Encoding. A null object (or no colours, no data) is written as the null reference.
    virtual void encodeObjectForKey(const BLCodable *object, const char *key);
    virtual void encodeObjectsForKey(const std::vector<const BLCodable *> &objects, const char *key);
    virtual void encodeBoolForKey(bool value, const char *key);
    virtual void encodeInt64ForKey(std::int64_t value, const char *key);
    virtual void encodeDoubleForKey(double value, const char *key);
    virtual void encodePointForKey(QPointF point, const char *key);
    virtual void encodeFontForKey(const std::optional<QFont> &font, const char *key);
    virtual void encodeColorsForKey(const std::optional<QList<QColor>> &colors, const char *key);
    virtual void encodeDataForKey(const std::optional<QByteArray> &data, const char *key);

    // Decoding. Absent keys and values of another kind read as false, 0, the zero point or
    // no value.
    virtual bool containsValueForKey(const char *key) const;
    virtual bool decodeBoolForKey(const char *key);
    virtual std::int64_t decodeInt64ForKey(const char *key);
    virtual double decodeDoubleForKey(const char *key);
    virtual QPointF decodePointForKey(const char *key);
    virtual std::optional<QFont> decodeFontForKey(const char *key);
    virtual std::optional<QList<QColor>> decodeColorsForKey(const char *key);
    virtual std::optional<QByteArray> decodeDataForKey(const char *key);

    using ClassTest = std::function<bool(BLCodable *)>;
    // A link to the object (not owned); null when absent or not accepted.
    virtual BLCodable *decodeObjectForKey(const char *key, const ClassTest &accepts);
    // The object, owned by the caller alone; null when absent, not accepted, or already
    // given to an owner.
    virtual std::unique_ptr<BLCodable> decodeOwnedObjectForKey(const char *key, const ClassTest &accepts);
    // The object, shared (every caller gets the same one); null as above.
    virtual std::shared_ptr<BLCodable> decodeSharedObjectForKey(const char *key, const ClassTest &accepts);
    // The list's objects, shared, in order; objects that are absent or not accepted are left out.
    virtual std::vector<std::shared_ptr<BLCodable>> decodeSharedObjectsForKey(const char *key,
                                                                              const ClassTest &accepts);

    template <class T> T *decodeObjectOfClassForKey(const char *key)
    {
        return dynamic_cast<T *>(decodeObjectForKey(key, isA<T>()));
    }
    template <class T> std::unique_ptr<T> decodeOwnedObjectOfClassForKey(const char *key)
    {
        return std::unique_ptr<T>(dynamic_cast<T *>(decodeOwnedObjectForKey(key, isA<T>()).release()));
    }
    template <class T> std::shared_ptr<T> decodeSharedObjectOfClassForKey(const char *key)
    {
        return std::dynamic_pointer_cast<T>(decodeSharedObjectForKey(key, isA<T>()));
    }
    template <class T> std::vector<std::shared_ptr<T>> decodeSharedObjectsOfClassForKey(const char *key)
    {
        std::vector<std::shared_ptr<T>> result;
        for (const auto &object : decodeSharedObjectsForKey(key, isA<T>()))
            result.push_back(std::dynamic_pointer_cast<T>(object));
        return result;
    }

private:
    template <class T> static ClassTest isA()
    {
        return [](BLCodable *object) { return dynamic_cast<T *>(object) != nullptr; };
    }
    [[noreturn]] void notKeyed() const;
};

} // namespace byteloom

// The coding operations of the package's classes accept keyed coders only.
#define BL_REQUIRE_KEYED_CODER(coder)                                                                        \
    ((coder).allowsKeyedCoding()                                                                             \
         ? static_cast<void>(0)                                                                              \
         : ::byteloom::BLAssertionFailed(__func__, __FILE__, __LINE__, "[coder allowsKeyedCoding]"))
