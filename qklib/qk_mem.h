// qk_mem.h - memory (qk_mem.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------------------
// Null when memory is exhausted; clear != 0 gives zeroed memory.
void* AllocMemoryQk(size_t size, int clear);
void FreeMemoryQk(void* memory);  // accepts null
// Free memory in bytes (kind 16: what the system can still hand out).
uint64_t AvailableMemoryQk(int kind);
// The machine's physical memory in bytes (0 when the system does not say).
uint64_t PhysicalMemoryQk();
