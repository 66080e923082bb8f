// The object render caches' memory budget.
#pragma once

// Frees object render caches until they fit the RenderCacheSize budget.
void TrimObjectCaches();
