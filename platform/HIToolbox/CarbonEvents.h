// Carbon events, headless: events made and sent by their creator, event targets of windows,
// handlers installed on them for event types, and the command events the layer sends when the
// headless user presses a button. There is no event queue: events are delivered at once, the most
// recently installed handler first, then along to the target's next target (a sheet's notify
// target).
//
// Installed handlers count live as "eventHandlers", events as "events".
#ifndef XCOD_CARBONEVENTS_H
#define XCOD_CARBONEVENTS_H

#include <CarbonCore/MacErrors.h>
#include <CarbonCore/MacTypes.h>
#include <CoreFoundation/CFBase.h>

XCOD_EXTERN_C_BEGIN

typedef struct OpaqueEventRef *EventRef;
typedef struct OpaqueEventTargetRef *EventTargetRef;
typedef struct OpaqueEventHandlerRef *EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef *EventHandlerCallRef;
typedef struct OpaqueMenuRef *MenuRef;
typedef UInt16 MenuItemIndex;
typedef UInt32 EventParamName;
typedef UInt32 EventParamType;
typedef double EventTime;
typedef UInt32 EventAttributes;
enum { kEventAttributeNone = 0, kEventAttributeUserEvent = 1 };

typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef inHandlerCallRef, EventRef inEvent,
                                        void *inUserData);
typedef EventHandlerProcPtr EventHandlerUPP;

struct EventTypeSpec {
    UInt32 eventClass;
    UInt32 eventKind;
};
typedef struct EventTypeSpec EventTypeSpec;

#pragma pack(push, 2)
struct HICommand {
    UInt32 attributes;
    UInt32 commandID;
    struct {
        MenuRef menuRef;
        MenuItemIndex menuItemIndex;
    } menu;
};
#pragma pack(pop)
typedef struct HICommand HICommand;

// Four-character codes in hex, so that no includer meets a multi-character constant.
enum {
    kEventClassCommand = 0x636D6473, // 'cmds'
    kEventClassWindow = 0x77696E64,  // 'wind'
    kEventCommandProcess = 1,
    kEventCommandUpdateStatus = 2,
    kHICommandOK = 0x6F6B2020,            // 'ok  '
    kHICommandCancel = 0x6E6F7421,        // 'not!'
    kEventParamDirectObject = 0x2D2D2D2D, // '----'
    typeHICommand = 0x68636D64,           // 'hcmd'
    typeWildCard = 0x2A2A2A2A,            // '****'
};

enum {
    eventAlreadyPostedErr = -9860,
    eventTargetBusyErr = -9861,
    eventClassInvalidErr = -9862,
    eventClassIncorrectErr = -9864,
    eventHandlerAlreadyInstalledErr = -9866,
    eventInternalErr = -9868,
    eventKindIncorrectErr = -9869,
    eventParameterNotFoundErr = -9870,
    errAECoercionFail = -1700
};

XCOD_API EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine);
XCOD_API void DisposeEventHandlerUPP(EventHandlerUPP userUPP);

// paramErr for a null target or procedure, or a type list without entries.
XCOD_API OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler,
                                      ItemCount inNumTypes, const EventTypeSpec *inList,
                                      void *inUserData, EventHandlerRef *outRef);
// paramErr for a handler that is not installed.
XCOD_API OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef);
// Nothing is installed below a handler here: eventNotHandledErr.
XCOD_API OSStatus CallNextEventHandler(EventHandlerCallRef inCallRef, EventRef inEvent);

// A new event of that class and kind, without parameters, retained once. paramErr for a null
// outEvent.
XCOD_API OSStatus CreateEvent(CFAllocatorRef inAllocator, UInt32 inClassID, UInt32 inKind,
                              EventTime inWhen, EventAttributes inAttributes, EventRef *outEvent);
XCOD_API EventRef RetainEvent(EventRef inEvent);
// The event goes when its last retain is released.
XCOD_API void ReleaseEvent(EventRef inEvent);

XCOD_API UInt32 GetEventClass(EventRef inEvent);
XCOD_API UInt32 GetEventKind(EventRef inEvent);
// Sets (or replaces) a parameter: its type and a copy of its bytes. paramErr for a null event, or
// null data of a non-zero size.
XCOD_API OSStatus SetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inType,
                                    ByteCount inSize, const void *inDataPtr);
// A command event carries its HICommand as the direct object of type typeHICommand.
// eventParameterNotFoundErr when the event has no such parameter, errAECoercionFail for another
// type than the parameter's (typeWildCard takes any), paramErr when the buffer is too small.
XCOD_API OSStatus GetEventParameter(EventRef inEvent, EventParamName inName,
                                    EventParamType inDesiredType, EventParamType *outActualType,
                                    ByteCount inBufferSize, ByteCount *outActualSize,
                                    void *outData);

// Delivers the event to the target's handlers for its class and kind, the most recently installed
// first, then to those of the targets it leads on to, until one answers anything but
// eventNotHandledErr; that answer is the result (eventNotHandledErr when none took it). paramErr
// for a null event or target.
XCOD_API OSStatus SendEventToEventTarget(EventRef inEvent, EventTargetRef inTarget);

// Sends a command-process event for commandID to the target, as SendEventToEventTarget does.
XCOD_API OSStatus XcodSendCommand(EventTargetRef inTarget, UInt32 commandID);

XCOD_EXTERN_C_END

#endif
