#ifndef KOVASOCIALACCOUNT_H
#define KOVASOCIALACCOUNT_H

// The one header callers include: every exported class, the library's error
// codes and the web request component's error numbers.

#include "kova_credrequest.h"
#include "kova_socialaccount.h"
#include "kova_socialaccountfactory.h"
#include "kova_socialaccounthelper.h"
#include "kova_socialerror.h"

#endif
