#ifndef KOVASOCIALACCOUNT_H
#define KOVASOCIALACCOUNT_H

// The one header callers include: every exported class, the library's error
// codes, the web request component's error numbers and the version.

#include "kova_credrequest.h"
#include "kova_socialaccount.h"
#include "kova_socialaccountfactory.h"
#include "kova_socialaccounthelper.h"
#include "kova_socialerror.h"
#include "kova_version.h"

#endif
