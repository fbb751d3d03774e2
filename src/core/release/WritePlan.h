#pragma once

#include "core/net/Json.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One attribute (or relationship) a write changes: what App Store Connect holds now (null when
// nothing) and what the write sets.
struct AttributeChange {
    QString name;
    Json from;
    Json to;
    bool secret = false; // the demo account's password: shown as *** wherever the write is shown
};

// A write of the release, before it is sent: the method, the resource (the API path, with
// "{new <type>}" in place of an id that a planned create would hand out), the attributes it changes
// against what is there now, and the body it sends.
struct PlannedWrite {
    QByteArray method; // POST, PATCH or DELETE
    QString resource;
    QList<AttributeChange> changes;
    Json body;          // null for a DELETE
    int expected = 200; // the status of a success
};

// "PATCH /v1/appStoreVersions/ID: releaseType MANUAL → AFTER_APPROVAL, copyright (none) → “2026 ACME”":
// each value cut to a readable length, secrets masked.
QString describeWrite(const PlannedWrite& write, const QString& nothing);
// The `changes` of a write as JSON (name, from, to), secrets masked.
Json changesJson(const PlannedWrite& write);
// The change of `name` from `from` to `to`, unless both say the same (null and "" alike).
bool sameValue(const Json& from, const Json& to);
