// Event and priority types shared by the thread component, its groups and its worker.
#pragma once

#include <functional>

class QObject;

namespace vq::workthread {

class TWorkThread;
class TWorkExecuteThread;

// Every event carries its sender; "Data" is the run's data, by reference so a
// handler may replace it for the handlers that follow.
using TNotifyEvent = std::function<void(QObject* Sender)>;
using TWorkThreadNotifyEvent = std::function<void(QObject* Sender, TWorkExecuteThread* Thread)>;
using TWorkThreadDataNotifyEvent = std::function<void(QObject* Sender, TWorkExecuteThread* Thread, void*& Data)>;
using TWorkThreadUpdateNotifyEvent =
    std::function<void(QObject* Sender, TWorkExecuteThread* Thread, void*& Data, int Percent)>;
using TWorkThreadSynchroNotifyEvent = std::function<void(TWorkThread* Sender, TWorkExecuteThread* Thread)>;
using TWorkThreadSynchroDataNotifyEvent =
    std::function<void(TWorkThread* Sender, TWorkExecuteThread* Thread, void*& Data)>;

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

}  // namespace vq::workthread
