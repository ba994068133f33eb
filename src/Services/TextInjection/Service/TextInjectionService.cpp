#include "Services/TextInjection/Service/TextInjectionService.h"
