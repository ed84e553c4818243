#pragma once

#include <taglib/tiostream.h>

#include <string>

namespace zembo {

class ByteSource;

// A read-only TagLib stream over a ByteSource, so that TagLib reads the very file whose
// first bytes were checked (not whatever the path names by the time it opens it). Writes
// are refused. The source must outlive the stream.
class TagLibByteStream : public TagLib::IOStream
{
public:
    TagLibByteStream(ByteSource &source, std::string name);

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector &data) override;
    void insert(const TagLib::ByteVector &data, unsigned long start = 0, unsigned long replace = 0) override;
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override;
    bool isOpen() const override;
    void seek(long offset, Position p = Beginning) override;
    long tell() const override;
    long length() override;
    void truncate(long length) override;

private:
    ByteSource &m_source;
    std::string m_name;
    long m_position = 0;
};

} // namespace zembo
