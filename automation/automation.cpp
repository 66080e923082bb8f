#include "automation.h"

// The automation endpoint comes with the 3D link; until then nothing is offered.
void RegisterAutomationServer() {}
void RevokeAutomationServer() {}
