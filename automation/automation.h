// The automation endpoint through which a 3D client drives the program.
#pragma once

void RegisterAutomationServer();
void RevokeAutomationServer();
