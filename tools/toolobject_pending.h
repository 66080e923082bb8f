// What the object tree asks of the tools until the tools that edit objects are built.
#pragma once

struct ObjectNode;

// The current tool drops its reference to an object that is being freed.
void ToolForgetObject(ObjectNode* node);
