// Carbon events without a queue: events with their parameters, handlers kept per target, and
// events delivered at once along the target chain.
#include "HIToolboxInternal.h"

#include <XcodDebug/XcodCounters.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

// Keeps events with typed parameters and delivers them synchronously to handlers registered on
// targets. A handler is listed twice, in its target's list and in the set of live handlers, and
// both change together under gLock. That lock also guards retain counts and parameters, but is
// released while a handler procedure runs, so handlers may call back into these functions.
// SendCommand shows the whole path: create an event, attach its parameter, send it, release it.
struct OpaqueEventHandlerRef {
    EventTargetRef target;
    EventHandlerUPP proc;
    std::vector<EventTypeSpec> types;
    void *userData;
};

struct OpaqueEventRef {
    UInt32 eventClass;
    UInt32 kind;
    int retains;
    std::map<EventParamName, std::pair<EventParamType, std::vector<UInt8>>> parameters;
};

namespace
{

std::recursive_mutex gLock;

// Lets a handle be checked by address without dereferencing it, which matters because a removed
// handler is already deleted. Callers hold gLock. The set itself is never destroyed.
std::set<EventHandlerRef> &liveHandlers()
{
    static auto *set = new std::set<EventHandlerRef>;
    return *set;
}

// Reads through the handler, so the caller must hold gLock and have found it in liveHandlers
// first.
bool wants(EventHandlerRef handler, const OpaqueEventRef &event)
{
    return std::any_of(handler->types.begin(), handler->types.end(), [&](const EventTypeSpec &t) {
        return t.eventClass == event.eventClass && t.eventKind == event.kind;
    });
}

// The caller holds gLock and passes a live handler whose target still exists, since the list is
// reached through that target. The handle dangles afterwards.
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
    // Cleared before the checks, so a failed installation leaves null in the caller's handle.
    if (outRef != nullptr)
        *outRef = nullptr;
    if (inTarget == nullptr || inHandler == nullptr || inNumTypes == 0 || inList == nullptr)
        return paramErr;
    // The type list is copied, so the caller's array need not outlive the call.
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

// A handler that returns this answer lets SendEventToEventTarget go on to the next handler or
// target.
OSStatus CallNextEventHandler(EventHandlerCallRef, EventRef)
{
    return eventNotHandledErr;
}

OSStatus CreateEvent(CFAllocatorRef, UInt32 inClassID, UInt32 inKind, EventTime, EventAttributes,
                     EventRef *outEvent)
{
    if (outEvent == nullptr)
        return paramErr;
    *outEvent = new OpaqueEventRef{inClassID, inKind, 1, {}};
    XcodLiveAdd("events", 1);
    return noErr;
}

EventRef RetainEvent(EventRef inEvent)
{
    if (inEvent != nullptr) {
        std::lock_guard<std::recursive_mutex> guard(gLock);
        ++inEvent->retains;
    }
    return inEvent;
}

void ReleaseEvent(EventRef inEvent)
{
    if (inEvent == nullptr)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(gLock);
        // Only the call that brings the count to zero gets past this block, so the deletion can
        // happen outside the lock.
        if (--inEvent->retains > 0)
            return;
    }
    delete inEvent;
    XcodLiveAdd("events", -1);
}

UInt32 GetEventClass(EventRef inEvent)
{
    return inEvent != nullptr ? inEvent->eventClass : 0;
}

UInt32 GetEventKind(EventRef inEvent)
{
    return inEvent != nullptr ? inEvent->kind : 0;
}

OSStatus SetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inType,
                           ByteCount inSize, const void *inDataPtr)
{
    if (inEvent == nullptr || (inDataPtr == nullptr && inSize != 0))
        return paramErr;
    const UInt8 *bytes = static_cast<const UInt8 *>(inDataPtr);
    std::lock_guard<std::recursive_mutex> guard(gLock);
    // Null data with size zero makes an empty parameter, which is still found by
    // GetEventParameter. An earlier value under the same name is replaced, type included.
    inEvent->parameters[inName] = {inType, std::vector<UInt8>(bytes, bytes + inSize)};
    return noErr;
}

OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType *outActualType, ByteCount inBufferSize,
                           ByteCount *outActualSize, void *outData)
{
    if (inEvent == nullptr)
        return paramErr;
    std::lock_guard<std::recursive_mutex> guard(gLock);
    auto found = inEvent->parameters.find(inName);
    if (found == inEvent->parameters.end())
        return eventParameterNotFoundErr;
    const auto &[type, bytes] = found->second;
    if (inDesiredType != type && inDesiredType != typeWildCard)
        return errAECoercionFail;
    // Checked before any output is written, so a short buffer changes nothing for the caller. With
    // a null outData the buffer size is ignored, which lets a caller ask for the size first, then
    // fetch the bytes.
    if (outData != nullptr && inBufferSize < bytes.size())
        return paramErr;
    if (outActualType != nullptr)
        *outActualType = type;
    if (outActualSize != nullptr)
        *outActualSize = bytes.size();
    if (outData != nullptr && !bytes.empty())
        memcpy(outData, bytes.data(), bytes.size());
    return noErr;
}

OSStatus SendEventToEventTarget(EventRef inEvent, EventTargetRef inTarget)
{
    if (inEvent == nullptr || inTarget == nullptr)
        return paramErr;
    RetainEvent(inEvent); // a handler may release the caller's retain
    OSStatus result = eventNotHandledErr;
    // Any answer but eventNotHandledErr ends the walk, errors as well as noErr.
    for (EventTargetRef t = inTarget, next = nullptr; t != nullptr && result == eventNotHandledErr;
         t = next) {
        // Copies: handlers may remove themselves, or dispose of the window, while they run.
        std::vector<EventHandlerRef> handlers;
        {
            std::lock_guard<std::recursive_mutex> guard(gLock);
            // Reverse order puts the latest installation first: A installed before B gives B, A. A
            // handler added to this target during delivery is not in the copy and misses this
            // event.
            handlers.assign(t->handlers.rbegin(), t->handlers.rend());
            // Read now, because t is not touched again once its handlers have started to run.
            next = t->next;
        }
        for (EventHandlerRef h : handlers) {
            EventHandlerUPP proc;
            void *userData;
            {
                std::lock_guard<std::recursive_mutex> guard(gLock);
                // Repeated before each call, as an earlier handler may have removed this one: if B
                // removes A, A is skipped. The live check has to come first, since wants
                // dereferences the handler.
                if (liveHandlers().count(h) == 0 || !wants(h, *inEvent))
                    continue;
                // Copied out under the lock, so the call below needs nothing from the handler
                // object, even if the procedure removes itself.
                proc = h->proc;
                userData = h->userData;
            }
            OpaqueEventHandlerCallRef *callRef = nullptr;
            result = proc(callRef, inEvent, userData);
            if (result != eventNotHandledErr)
                break;
        }
    }
    ReleaseEvent(inEvent);
    return result;
}

namespace xcod::hitoolbox
{

// To be called while the target still exists. Each pass takes one handler off the list, which ends
// the loop.
void RemoveAllHandlers(EventTargetRef target)
{
    std::lock_guard<std::recursive_mutex> guard(gLock);
    while (!target->handlers.empty())
        removeLocked(target->handlers.back());
}

OSStatus SendCommand(EventTargetRef target, UInt32 commandID)
{
    EventRef event = nullptr;
    OSStatus err = CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0,
                               kEventAttributeUserEvent, &event);
    if (err != noErr)
        return err;
    HICommand command{0, commandID, {nullptr, 0}};
    err =
        SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    if (err == noErr)
        err = SendEventToEventTarget(event, target);
    // Gives up the retain from CreateEvent, whether or not the event was sent; delivery balances
    // its own retain.
    ReleaseEvent(event);
    return err;
}

} // namespace xcod::hitoolbox

OSStatus XcodSendCommand(EventTargetRef inTarget, UInt32 commandID)
{
    if (inTarget == nullptr)
        return paramErr;
    return xcod::hitoolbox::SendCommand(inTarget, commandID);
}
