// Carbon events, headless: event targets of windows, handlers installed on them for event types,
// and the command events the layer sends when a headless user presses a button. There is no event
// queue: events are delivered at once, the most recently installed handler first.
//
// Installed handlers count live as "eventHandlers".
#ifndef XCOD_CARBONEVENTS_H
#define XCOD_CARBONEVENTS_H

#include <CarbonCore/MacErrors.h>
#include <CarbonCore/MacTypes.h>

XCOD_EXTERN_C_BEGIN

typedef struct OpaqueEventRef *EventRef;
typedef struct OpaqueEventTargetRef *EventTargetRef;
typedef struct OpaqueEventHandlerRef *EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef *EventHandlerCallRef;
typedef struct OpaqueMenuRef *MenuRef;
typedef UInt16 MenuItemIndex;
typedef UInt32 EventParamName;
typedef UInt32 EventParamType;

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

XCOD_API UInt32 GetEventClass(EventRef inEvent);
XCOD_API UInt32 GetEventKind(EventRef inEvent);
// A command event carries its HICommand as the direct object of type typeHICommand.
// eventParameterNotFoundErr when the event has no such parameter, errAECoercionFail for another
// type, paramErr when the buffer is too small.
XCOD_API OSStatus GetEventParameter(EventRef inEvent, EventParamName inName,
                                    EventParamType inDesiredType, EventParamType *outActualType,
                                    ByteCount inBufferSize, ByteCount *outActualSize,
                                    void *outData);

// Sends a command-process event for commandID to the target: its handlers are called, the most
// recently installed first, until one answers anything but eventNotHandledErr; that answer is the
// result (eventNotHandledErr when none took it).
XCOD_API OSStatus XcodSendCommand(EventTargetRef inTarget, UInt32 commandID);

XCOD_EXTERN_C_END

#endif
