/*
 * Keeps the two installed senders as plain pointers that start out null; a later setSenders() call
 * replaces both and deletes neither.
 */
#include "app/browser/OutsideFileSender.h"

namespace zembo {

namespace {

OutsideFileSender *g_single = nullptr;
OutsideFileSender *g_multiple = nullptr;

} // namespace

OutsideFileSender *OutsideFileSender::singleFileSender()
{
    return g_single;
}

OutsideFileSender *OutsideFileSender::multipleFileSender()
{
    return g_multiple;
}

void OutsideFileSender::setSenders(OutsideFileSender *single, OutsideFileSender *multiple)
{
    g_single = single;
    g_multiple = multiple;
}

} // namespace zembo
