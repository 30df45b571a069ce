#ifndef KOVA_MAINTENANCE_H
#define KOVA_MAINTENANCE_H

// Keeping links alive: what a maintenance run asks of the providers for each
// stored link, and what it reports. The factory's maintainLinks calls it.

#include "settings.h"
#include "store/token_store.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace kova {

// What maintenance would ask for one link: nothing, Facebook's re-exchange
// of a long-lived token before it runs out, or a Google refresh that keeps
// an idle refresh token alive.
enum class Upkeep { None, Exchange, Refresh };
Upkeep upkeepDue(const StoredLink& link, const Settings& settings, long long now);

// Whether a link whose known expiry is past or within 14 days is lapsing: a
// Google record with a refresh token never is (it renews itself).
bool lapsing(const StoredLink& link, long long now);

// One run over `links`: the result's "checked", "renewed", "failed",
// "requests", "lapsing" and, for a dry run (which sends and writes nothing),
// "due".
Json::Value maintain(const std::vector<StoredLink>& links, bool dryRun, const Settings& settings);

} // namespace kova

#endif
