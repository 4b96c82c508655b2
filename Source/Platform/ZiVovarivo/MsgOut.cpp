#include "Platform/ZiVovarivo/MsgOut.h"

#include <memory>
#include <mutex>
#include <utility>

namespace ZiVovarivo {

namespace {

std::mutex HandlerLock;
// Shared so that a sink being replaced finishes the line it is writing.
std::shared_ptr<const TMsgOutHandler> Handler;

}  // namespace

void MsgOut(const WideString& Msg) {
  std::shared_ptr<const TMsgOutHandler> Current;
  {
    std::lock_guard Guard(HandlerLock);
    Current = Handler;
  }
  if (Current) (*Current)(Msg);
}

TMsgOutHandler SetMsgOutHandler(TMsgOutHandler NewHandler) {
  std::shared_ptr<const TMsgOutHandler> Next;
  if (NewHandler) Next = std::make_shared<const TMsgOutHandler>(std::move(NewHandler));
  std::lock_guard Guard(HandlerLock);
  const std::shared_ptr<const TMsgOutHandler> Previous = std::exchange(Handler, std::move(Next));
  return Previous ? *Previous : TMsgOutHandler();
}

}  // namespace ZiVovarivo
