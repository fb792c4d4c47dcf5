#include "workthread/workthreadbase.h"

#include <cassert>

#include "workthread/workthreadgroup.h"

namespace vq::workthread {

TWorkThreadBase::TWorkThreadBase(QObject* Owner) : QObject(Owner) {}

TWorkThreadBase::~TWorkThreadBase() { assert(FThreadGroup.load() == nullptr); }

void TWorkThreadBase::SetThreadGroup(TWorkThreadGroup* Value) {
  TWorkThreadGroup* old = FThreadGroup.load();
  if (Value == old) return;
  // A refused move keeps the old membership rather than leaving the item in no group.
  if (Value && TWorkThreadGroup::InGroupChain(Value, this)) return;
  if (old) RemoveFromGroup(old);
  FThreadGroup = nullptr;
  if (Value && AddToGroup(Value)) FThreadGroup = Value;
}

}  // namespace vq::workthread
