#pragma once

namespace zembo {

// Told by the archive browser after members were extracted beside the archive.
class CompressedFileControllerDelegate
{
public:
    virtual ~CompressedFileControllerDelegate() = default;
    virtual void filesExtracted() {}
};

} // namespace zembo
