// Station answers: parse, judge and score whatever the directory might send.
#include "directory/stations.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString body = QString::fromUtf8(bytes);
    const StationParseResult r = ParseStations(body);
    if (r.isArray && r.rows.size() + r.dropped == 0)
        return 0;
    // Score every object element directly too: the scorer must cope with any member types.
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
    if (doc.isArray()) {
        for (const QJsonValue &v : doc.array()) {
            if (v.isObject()) {
                (void)ScoreStation(v.toObject());
                (void)stationRow(v.toObject());
            }
        }
    }
    return 0;
}
