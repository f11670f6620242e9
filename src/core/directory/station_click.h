#pragma once
// Telling the directory that a station was started, as it asks its clients
// to do ("GET /json/url/<uuid>"), so that its click counts stay meaningful.
// Blocking; runs on a pool thread. Nothing depends on the answer.

#include "directory/directory_client.h"

#include <QString>

// One request to the current mirror (the first of the list, or the entry
// address when no list is known); when that fails, one request to one other
// mirror (or the entry address). No further retries. True when one answered.
bool sendStationClick(TDirectoryClient &dir, const QString &uuid);
