#pragma once

#include <QtEndian>
#include <QtGlobal>

namespace zembo {

// The fixed frame of a binary property list: an 8-byte header and a 32-byte trailer that
// gives the widths of offsets and references, the number of objects, the top object and where
// the offset table starts.
struct BinaryPlistTrailer
{
    static constexpr quint64 kHeaderSize = 8;
    static constexpr quint64 kTrailerSize = 32;

    int offsetSize = 0;
    int refSize = 0;
    quint64 count = 0;
    quint64 top = 0;
    quint64 tableOffset = 0;

    static inline __attribute__((always_inline)) quint64 bigEndian(const uchar *p, int size)
    {
        switch (size) {
        case 1:
            return p[0];
        case 2:
            return qFromBigEndian<quint16>(p);
        case 3:
            return quint64(qFromBigEndian<quint16>(p)) << 8 | p[2];
        case 4:
            return qFromBigEndian<quint32>(p);
        case 8:
            return qFromBigEndian<quint64>(p);
        default: {
            quint64 v = 0;
            for (int i = 0; i < size; ++i)
                v = (v << 8) | p[i];
            return v;
        }
        }
    }

    // Where object `index` (below count) starts, as the offset table gives it; 0 unless that
    // lies between the header and the offset table.
    quint64 objectOffset(const uchar *bytes, quint64 index) const
    {
        const quint64 offset = bigEndian(bytes + tableOffset + index * quint64(offsetSize), offsetSize);
        return offset >= kHeaderSize && offset < tableOffset ? offset : 0;
    }

    // Reads the trailer of `size` bytes; false unless its figures fit the file (each object
    // takes at least one byte before the offset table, which lies before the trailer).
    bool read(const uchar *bytes, quint64 size)
    {
        if (size < kHeaderSize + kTrailerSize)
            return false;
        const uchar *trailer = bytes + size - kTrailerSize;
        offsetSize = trailer[6];
        refSize = trailer[7];
        count = bigEndian(trailer + 8, 8);
        top = bigEndian(trailer + 16, 8);
        tableOffset = bigEndian(trailer + 24, 8);
        const quint64 objectsEnd = size - kTrailerSize;
        return offsetSize >= 1 && offsetSize <= 8 && refSize >= 1 && refSize <= 8 && count > 0 &&
               tableOffset >= kHeaderSize && tableOffset <= objectsEnd &&
               count <= tableOffset - kHeaderSize && top < count &&
               count <= (objectsEnd - tableOffset) / quint64(offsetSize);
    }
};

} // namespace zembo
