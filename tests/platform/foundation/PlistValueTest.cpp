/*
 * Pins down how property-list values behave in memory: which kind a value answers to, which number
 * width it keeps, and what a reader returns for a value of another kind. The dictionary tests hold
 * it to insertion order through replacing, removing and growing, since order counts in equality.
 * Each test builds its own values and shares nothing with the others, so they can run in any
 * order.
 */
#include "platform/foundation/PlistValue.h"

#include "PlistJson.h"

#include <gtest/gtest.h>

using namespace zembo;

TEST(PlistValue, KindTestsTellBooleansFromNumbers)
{
    struct Case
    {
        const char *name;
        PlistValue value;
        // The expected answers, in the column order of the rows below. The array flag is checked
        // against both isArrayObject and isArray; data, uid and invalid rows are false throughout,
        // since none of these predicates may claim them.
        bool boolean, number, date, string, array, dictionary;
    };
    const Case cases[] = {
        {"bool", PlistValue(true), true, false, false, false, false, false},
        {"int", PlistValue(7), false, true, false, false, false, false},
        {"real", PlistValue(1.5), false, true, false, false, false, false},
        {"date", PlistValue::dateFromAbsoluteTime(0), false, false, true, false, false, false},
        {"string", PlistValue("x"), false, false, false, true, false, false},
        {"array", PlistValue::emptyArray(), false, false, false, false, true, false},
        {"dict", PlistValue::emptyDictionary(), false, false, false, false, false, true},
        {"data", PlistValue(QByteArray("\x01", 1)), false, false, false, false, false, false},
        {"uid", PlistValue::uid(3), false, false, false, false, false, false},
        {"invalid", PlistValue(), false, false, false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.isBooleanObject(), c.boolean);
        EXPECT_EQ(c.value.isNumberObject(), c.number);
        EXPECT_EQ(c.value.isDateObject(), c.date);
        EXPECT_EQ(c.value.isStringObject(), c.string);
        EXPECT_EQ(c.value.isArrayObject(), c.array);
        EXPECT_EQ(c.value.isArray(), c.array);
        EXPECT_EQ(c.value.isDictionary(), c.dictionary);
    }
}

TEST(PlistValue, NumbersKeepTheirTypeCode)
{
    // The C++ type of the constructor's argument picks the code, while the integer and real
    // factories take the width as a parameter.
    EXPECT_EQ(PlistValue(true).typeCode(), 'c');
    EXPECT_EQ(PlistValue(5).typeCode(), 'i');
    EXPECT_EQ(PlistValue(qint64(5)).typeCode(), 'q');
    EXPECT_EQ(PlistValue(quint64(5)).typeCode(), 'Q');
    EXPECT_EQ(PlistValue(2.0).typeCode(), 'd');
    EXPECT_EQ(PlistValue::integer(5, PlistValue::NumberType::Short).typeCode(), 's');
    const PlistValue f = PlistValue::real(0.1, PlistValue::NumberType::Float);
    EXPECT_EQ(f.typeCode(), 'f');
    // Rounding to float must really happen: 0.1f widened back is about 0.100000001490116, not 0.1.
    EXPECT_EQ(f.toDouble(), double(0.1f));
    // Code 0 marks a value that is no number.
    EXPECT_EQ(PlistValue("s").typeCode(), 0);
    // Same number, other width: not equal, so an edit that changes the width shows.
    EXPECT_NE(PlistValue(5), PlistValue(qint64(5)));
    // 2^64-1 has no exact double, so both sides round to 2^64; a conversion by way of a signed
    // integer would give -1.
    EXPECT_EQ(PlistValue(quint64(~0ull)).toDouble(), 18446744073709551615.0);
    // A double beyond the range has to be clamped, because a plain C++ cast of 1e300 to a 64-bit
    // integer is undefined.
    EXPECT_EQ(PlistValue(1e300).toInt64(), std::numeric_limits<qint64>::max());
}

TEST(PlistValue, CopiesAreIndependent)
{
    PlistValue a = PlistValue::emptyDictionary();
    a.dictionary().insert("list", PlistValue(PlistArray{PlistValue(1), PlistValue("two")}));
    PlistValue b = a;
    // The change is made in a nested array, so a copy that shared its inner list would show up as
    // a count of 3 in a.
    b.dictionary()["list"].array().append(PlistValue(false));
    b.dictionary().insert("extra", PlistValue(2.5));
    EXPECT_EQ(a.value("list").count(), 2);
    EXPECT_FALSE(a.toDictionary().contains("extra"));
    EXPECT_EQ(b.value("list").count(), 3);
    EXPECT_NE(a, b);
}

TEST(PlistValue, DictionaryKeepsInsertionOrder)
{
    PlistDictionary d{{"zeta", PlistValue(1)}, {"alpha", PlistValue(2)}, {"mid", PlistValue(3)}};
    EXPECT_EQ(d.keys(), QStringList({"zeta", "alpha", "mid"}));
    // Replacing a value leaves its key in second place, even though the kind changes from integer
    // to string.
    d.insert("alpha", PlistValue("replaced"));
    EXPECT_EQ(d.keys(), QStringList({"zeta", "alpha", "mid"}));
    EXPECT_EQ(d.value("alpha").toString(), "replaced");
    EXPECT_TRUE(d.remove("zeta"));
    EXPECT_FALSE(d.remove("zeta"));
    EXPECT_EQ(d.keys(), QStringList({"alpha", "mid"}));
    // Removing zeta moves mid from place 2 to place 1, and a lookup has to follow that move.
    EXPECT_EQ(d.value("mid").toInt64(), 3);
    d.insert("new", PlistValue(4));
    EXPECT_EQ(d.keys(), QStringList({"alpha", "mid", "new"}));
    EXPECT_EQ(d.value("new").toInt64(), 4);
    EXPECT_FALSE(d.value("gone").isValid());
    // Same entries in another order are another dictionary.
    PlistDictionary e{{"mid", PlistValue(3)}, {"alpha", PlistValue("replaced")}, {"new", PlistValue(4)}};
    EXPECT_NE(d, e);
}

// Lookups stay right as a dictionary grows past the size from which it keeps a hash of its
// keys and shrinks below it again, checked against a plain list of keys at every step.
TEST(PlistValue, DictionaryLookupsAcrossItsIndexedSize)
{
    PlistDictionary d;
    QStringList model;
    const auto check = [&] {
        // ASSERT leaves only this lambda, not the test, so the loops below go on after a failed
        // check.
        ASSERT_EQ(d.keys(), model);
        // Runs past the keys inserted so far, up to k44, so that absent keys are looked up too;
        // both sides answer -1 for them.
        for (int k = 0; k < 45; ++k) {
            const QString key = QStringLiteral("k%1").arg(k);
            ASSERT_EQ(d.indexOf(key), model.indexOf(key)) << key.toStdString();
            if (model.contains(key)) {
                ASSERT_EQ(d.value(key).toString(), key);
            }
        }
    };
    for (int k = 0; k < 40; ++k) {
        d.insert(QStringLiteral("k%1").arg(k), PlistValue(QStringLiteral("k%1").arg(k)));
        model.append(QStringLiteral("k%1").arg(k));
        check();
    }
    // Inserting keys already present, at the front, the end and between, must change neither count
    // nor places, so the model stays as it is.
    for (int k : {3, 0, 39, 20}) {
        d.insert(QStringLiteral("k%1").arg(k), PlistValue(QStringLiteral("k%1").arg(k)));
        check();
    }
    // Each round removes an even key, which shifts the places of all keys behind it, then inserts
    // one of k40 to k44. The remainders run 0, 2, 4, 1, 3, so the first five rounds keep the count
    // at 40; later inserts only replace, and the count falls by one a round to 25.
    for (int k = 0; k < 40; k += 2) {
        EXPECT_TRUE(d.remove(QStringLiteral("k%1").arg(k)));
        model.removeOne(QStringLiteral("k%1").arg(k));
        check();
        d.insert(QStringLiteral("k%1").arg(40 + k % 5), PlistValue(QStringLiteral("k%1").arg(40 + k % 5)));
        if (!model.contains(QStringLiteral("k%1").arg(40 + k % 5)))
            model.append(QStringLiteral("k%1").arg(40 + k % 5));
        check();
    }
}

// A dictionary made from lists, as a reader makes it: of equal keys the first place and the
// last value count, in small and in indexed dictionaries.
TEST(PlistValue, DictionaryFromListsKeepsFirstPlaceLastValue)
{
    for (int size : {4, 40}) {
        QStringList keys;
        QList<PlistValue> values;
        for (int k = 0; k < size; ++k) {
            keys.append(QStringLiteral("k%1").arg(k));
            values.append(PlistValue::integer(k));
        }
        // The lists are now one longer than the dictionary may become. For size 4 the keys are k0
        // k1 k2 k3 k1 with values 0 1 2 3 -1, which must give four entries with k1 still at place
        // 1 and holding -1.
        keys.append(QStringLiteral("k1"));
        values.append(PlistValue::integer(-1));
        const PlistDictionary d(keys, values);
        EXPECT_EQ(d.count(), size) << size;
        EXPECT_EQ(d.indexOf("k1"), 1) << size;
        EXPECT_EQ(d.value("k1").toInt64(), -1) << size;
        // The last distinct key keeps its own value, so merging the repeated key has not shifted
        // keys against values.
        EXPECT_EQ(d.value(QStringLiteral("k%1").arg(size - 1)).toInt64(), size - 1) << size;
        keys.removeLast();
        values.removeLast();
        EXPECT_EQ(PlistDictionary(keys, values).keys(), keys) << size;
    }
}

TEST(PlistValue, DatesConvertAtThe2001Epoch)
{
    // One minute and 40 seconds after the start of 2001, hence 100 seconds.
    const QDateTime t(QDate(2001, 1, 1), QTime(0, 1, 40), Qt::UTC);
    const PlistValue v(t);
    EXPECT_DOUBLE_EQ(v.absoluteTime(), 100.0);
    EXPECT_EQ(v.toDateTime(), t);
    // From 1970 to 2001 there are 11323 days, or 978307200 seconds, so this negative time is the
    // Unix epoch.
    EXPECT_EQ(PlistValue::dateFromAbsoluteTime(-978307200).toDateTime().toMSecsSinceEpoch(), 0);
}

TEST(PlistValue, ReadersAnswerFallbacksForOtherKinds)
{
    const PlistValue s("text");
    // A value of another kind gives the caller's fallback, or an empty or invalid result, and is
    // not converted: below, the number 7 does not become the text 7.
    EXPECT_EQ(s.toInt64(42), 42);
    EXPECT_TRUE(s.toArray().isEmpty());
    EXPECT_TRUE(s.toDictionary().isEmpty());
    EXPECT_FALSE(s.value("k").isValid());
    // Index 1 is one past the end of a single-element array and gives an invalid value.
    EXPECT_FALSE(PlistValue(PlistArray{PlistValue(1)}).at(1).isValid());
    EXPECT_EQ(PlistValue(7).toString("none"), "none");
}
