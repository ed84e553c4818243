#pragma once

namespace zembo {

class ScaleOperation;

// Told when a thumbnail job ends (with or without a result). Called on the job's worker
// thread: the receiver moves the result to the main thread itself. A receiver must also be
// a QObject, so that a job never reports to one that is gone.
class ScaleOperationResultsDelegate
{
public:
    virtual ~ScaleOperationResultsDelegate() = default;
    virtual void operationFinishedScale(ScaleOperation *operation) = 0;
};

} // namespace zembo
