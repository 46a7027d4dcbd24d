// Carbon events without a queue: handlers kept per target, and command events delivered at once.
#include "HIToolboxInternal.h"

#include <XcodDebug/XcodCounters.h>

#include <algorithm>
#include <mutex>
#include <set>

struct OpaqueEventHandlerRef {
    EventTargetRef target;
    EventHandlerUPP proc;
    std::vector<EventTypeSpec> types;
    void *userData;
};

struct OpaqueEventRef {
    UInt32 eventClass;
    UInt32 kind;
    HICommand command;
};

namespace
{

std::recursive_mutex gLock;

std::set<EventHandlerRef> &liveHandlers()
{
    static auto *set = new std::set<EventHandlerRef>;
    return *set;
}

bool wants(EventHandlerRef handler, const OpaqueEventRef &event)
{
    return std::any_of(handler->types.begin(), handler->types.end(), [&](const EventTypeSpec &t) {
        return t.eventClass == event.eventClass && t.eventKind == event.kind;
    });
}

void removeLocked(EventHandlerRef handler)
{
    auto &list = handler->target->handlers;
    list.erase(std::remove(list.begin(), list.end(), handler), list.end());
    liveHandlers().erase(handler);
    delete handler;
    XcodLiveAdd("eventHandlers", -1);
}

} // namespace

EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine)
{
    return userRoutine;
}

void DisposeEventHandlerUPP(EventHandlerUPP) {}

OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler,
                             ItemCount inNumTypes, const EventTypeSpec *inList, void *inUserData,
                             EventHandlerRef *outRef)
{
    if (outRef != nullptr)
        *outRef = nullptr;
    if (inTarget == nullptr || inHandler == nullptr || inNumTypes == 0 || inList == nullptr)
        return paramErr;
    auto *handler = new OpaqueEventHandlerRef{
        inTarget, inHandler, std::vector<EventTypeSpec>(inList, inList + inNumTypes), inUserData};
    {
        std::lock_guard<std::recursive_mutex> guard(gLock);
        inTarget->handlers.push_back(handler);
        liveHandlers().insert(handler);
    }
    XcodLiveAdd("eventHandlers", 1);
    if (outRef != nullptr)
        *outRef = handler;
    return noErr;
}

OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef)
{
    std::lock_guard<std::recursive_mutex> guard(gLock);
    if (liveHandlers().count(inHandlerRef) == 0)
        return paramErr;
    removeLocked(inHandlerRef);
    return noErr;
}

OSStatus CallNextEventHandler(EventHandlerCallRef, EventRef)
{
    return eventNotHandledErr;
}

UInt32 GetEventClass(EventRef inEvent)
{
    return inEvent != nullptr ? inEvent->eventClass : 0;
}

UInt32 GetEventKind(EventRef inEvent)
{
    return inEvent != nullptr ? inEvent->kind : 0;
}

OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType *outActualType, ByteCount inBufferSize,
                           ByteCount *outActualSize, void *outData)
{
    if (inEvent == nullptr)
        return paramErr;
    if (inEvent->eventClass != kEventClassCommand || inName != kEventParamDirectObject)
        return eventParameterNotFoundErr;
    if (inDesiredType != typeHICommand)
        return errAECoercionFail;
    if (outActualType != nullptr)
        *outActualType = typeHICommand;
    if (outActualSize != nullptr)
        *outActualSize = sizeof(HICommand);
    if (outData != nullptr) {
        if (inBufferSize < sizeof(HICommand))
            return paramErr;
        *static_cast<HICommand *>(outData) = inEvent->command;
    }
    return noErr;
}

namespace xcod::hitoolbox
{

void RemoveAllHandlers(EventTargetRef target)
{
    std::lock_guard<std::recursive_mutex> guard(gLock);
    while (!target->handlers.empty())
        removeLocked(target->handlers.back());
}

OSStatus SendCommand(EventTargetRef target, UInt32 commandID)
{
    OpaqueEventRef event{kEventClassCommand, kEventCommandProcess, {0, commandID, {nullptr, 0}}};
    for (EventTargetRef t = target, next = nullptr; t != nullptr; t = next) {
        // Copies: handlers may remove themselves, or dispose of the window, while they run.
        std::vector<EventHandlerRef> handlers;
        {
            std::lock_guard<std::recursive_mutex> guard(gLock);
            handlers.assign(t->handlers.rbegin(), t->handlers.rend());
            next = t->next;
        }
        for (EventHandlerRef h : handlers) {
            EventHandlerUPP proc;
            void *userData;
            {
                std::lock_guard<std::recursive_mutex> guard(gLock);
                if (liveHandlers().count(h) == 0 || !wants(h, event))
                    continue;
                proc = h->proc;
                userData = h->userData;
            }
            OpaqueEventHandlerCallRef *callRef = nullptr;
            OSStatus result = proc(callRef, &event, userData);
            if (result != eventNotHandledErr)
                return result;
        }
    }
    return eventNotHandledErr;
}

} // namespace xcod::hitoolbox

OSStatus XcodSendCommand(EventTargetRef inTarget, UInt32 commandID)
{
    if (inTarget == nullptr)
        return paramErr;
    return xcod::hitoolbox::SendCommand(inTarget, commandID);
}
