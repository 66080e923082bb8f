/* Modules broken each their own way; the scan must skip every one with a trace line and go
 * on. One source, built once per BROKEN_* kind:
 *   no_entry          resources, but no entry procedure
 *   crash_open        describes well, dies when an instance is opened
 *   crash_describe    dies when asked to describe
 *   crash_load        dies while the module is being loaded (a constructor)
 *   hang              never answers describe
 *   nonsense_count    says it holds -3 effects
 *   nonsense_version  answers an interface version of 7
 *   bad_resources     a resource longer than its section
 *   no_resources      no resource section at all
 *   missing_symbol    needs a function no library has, so it cannot be loaded */
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>

#include "module_common.h"

#if defined(BROKEN_bad_resources)
static const struct {
  VelmoResourceHeader header;
  VelmoResourceRecord record;
  VelmoModuleResource module;
} velmo_resources VELMO_RESOURCES = {
    {VELMO_RESOURCE_MAGIC, 1, 1}, {{'Q', 'F', 'X', ' '}, 1, 100000}, {1, ""}};
#elif !defined(BROKEN_no_resources)
VELMO_DECLARE_MODULE();
#endif

#if defined(BROKEN_crash_load)
__attribute__((constructor)) static void Die(void) { abort(); }
#endif

#if defined(BROKEN_missing_symbol)
void velmo_no_such_function_anywhere(void);
#endif

static intptr_t Nothing(VelmoRecord* r, int32_t selector) { return 1; }

#if !defined(BROKEN_no_entry)
VELMO_EXPORT intptr_t VelmoEffectMain(VelmoRecord* r, int32_t selector) {
#if defined(BROKEN_missing_symbol)
  velmo_no_such_function_anywhere();
#endif
  if (selector == VELMO_DESCRIBE) {
#if defined(BROKEN_crash_describe)
    volatile int* nowhere = 0;
    *nowhere = 1;
#elif defined(BROKEN_hang)
    for (volatile int spin = 1; spin;) {
    }
#endif
    DescribeEffect(r, "Broken", "Velmo Tests", 1, 0, 0);
#if defined(BROKEN_nonsense_count)
    r->count = -3;
#elif defined(BROKEN_nonsense_version)
    r->interfaceVersion = 7;
#endif
    return 1;
  }
  if (selector == VELMO_OPEN) {
#if defined(BROKEN_crash_open)
    raise(SIGSEGV);
#endif
    r->closeProc = Nothing;
    r->renderProc = Nothing;
    return 1;
  }
  return 0;
}
#else
/* Something to export, so the module is otherwise whole. */
VELMO_EXPORT intptr_t SomethingElse(VelmoRecord* r, int32_t selector) { return Nothing(r, selector); }
#endif
