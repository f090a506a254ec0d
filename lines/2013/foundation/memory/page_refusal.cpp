/*
 * Keeps one flag per thread; each scope saves the flag's earlier value and restores it.
 */
#include "foundation/memory/page_refusal.h"

namespace gorvane {
namespace {

thread_local bool refusing = false;

} // namespace

PageRefusal::PageRefusal() : _was_on(refusing) { refusing = true; }

PageRefusal::~PageRefusal() { refusing = _was_on; }

bool PageRefusal::on_this_thread() { return refusing; }

} // namespace gorvane
