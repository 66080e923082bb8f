// The automation endpoint through which a 3D client drives the program: its registration on
// the session bus (the bus name, the service file that starts the program, the registration
// settings file), the server lock count that keeps the program running while a client holds
// it, and what the 3D link installs in the layers below.
#pragma once

#include "qklib.h"

// The names the endpoint goes by.
#define AUTOMATION_BUS_NAME "Trevanix.Velmo"
#define AUTOMATION_FACTORY_PATH "/CoVelmo"
#define AUTOMATION_FACTORY_INTERFACE "Trevanix.Velmo.ClassFactory"
#define AUTOMATION_UNKNOWN_INTERFACE "Trevanix.Velmo.Unknown"
#define AUTOMATION_APP_INTERFACE "Trevanix.Velmo.ICVelmoApp"
#define AUTOMATION_CLIENT_INTERFACE "Trevanix.Velmo.Client"
// What the bus starts the program with.
#define AUTOMATION_COMMAND_LINE "/Automation"
// The registration settings file in the user's folder.
#define AUTOMATION_REGISTRY_FILE "velmo-automation.ini"

// Statuses the methods answer with (the component interface's result codes).
enum : int32_t {
  AUTOMATION_OK = 0,
  AUTOMATION_OPEN_FAILED = 14,  // a positive status, not an error: compare with 0
  AUTOMATION_E_NOINTERFACE = (int32_t)0x80004002,
  AUTOMATION_E_UNEXPECTED = (int32_t)0x8000FFFF,
  AUTOMATION_E_OUTOFMEMORY = (int32_t)0x8007000E,
};

// Start-up: the registration settings file and the service file are written, the start-up
// lock taken and the factory offered on the session bus. 1 when the program is on the bus;
// 0 (quietly) without a bus or when another program holds the name.
LONG RegisterAutomationServer();
// Shut-down: the factory and its objects go, the queued notices are sent and the start-up
// lock is dropped.
void RevokeAutomationServer();
// Writes the registration settings file (velmo-automation.ini in the user's folder): every
// entry a key with its value, in one order, the paths those of the running program.
void WriteAutomationRegistry();

// The server lock count: the start-up lock, every living server object and every client
// lock. Unlocking it to zero while the program is registered asks the program to quit, as
// the Quit command does.
extern LONG AutomationLockCount;
void LockAutomationServer();
void UnlockAutomationServer();

// Puts the 3D link's calls into the services of the layers below it and registers its
// texts; the program does it once at start-up.
void InstallAutomationServices();
