/*
 * Describes a window into an open file that holds no bytes itself, only a file reference, an
 * offset and a length. Cutting a subslice makes another window on the same reference, so no data
 * is read until bytes are copied out.
 */
#pragma once

#include "BLByteSlice.h"
#include "BLFileReference.h"

namespace byteloom {

// A slice over a range of an open file; bytes are read on demand with positioned reads.
class BLFileByteSlice final : public BLByteSlice
{
public:
    // The whole file.
    static BLRef<BLFileByteSlice> createWithFile(const BLRef<BLFileReference> &file);
    static BLRef<BLFileByteSlice> createWithFile(const BLRef<BLFileReference> &file, std::uint64_t offset,
                                                 std::uint64_t length);

    std::uint64_t length() const override { return m_length; }
    void copyBytesRange(void *dst, BLRange range) const override;
    BLRef<BLByteSlice> subsliceWithRange(BLRange range) const override;
    bool isSourcedFromFile() const override { return true; }
    BLRange sourceRangeForFile(const BLFileReference &reference) const override;
    const char *className() const override { return "BLFileByteSlice"; }

    const BLRef<BLFileReference> &fileReference() const { return m_file; }
    std::uint64_t offset() const { return m_offset; }

private:
    // Checks nothing itself: the ranges are asserted by createWithFile and subsliceWithRange
    // before they get here.
    BLFileByteSlice(BLRef<BLFileReference> file, std::uint64_t offset, std::uint64_t length)
        : m_file(std::move(file)), m_offset(offset), m_length(length)
    {}

    // Holding the reference keeps the file object alive for as long as a slice needs it.
    BLRef<BLFileReference> m_file;
    std::uint64_t m_offset;
    std::uint64_t m_length;
};

} // namespace byteloom
