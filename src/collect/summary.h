#pragma once
// The summary a package's manifest opens with, for whoever receives the package: which client is
// installed where, which clients ran (and which hung), what was found, and which tool made it.
#include "collect/manifest.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace kivo::collect {

struct SummaryInputs
{
    QString toolVersion;
    QList<ManifestStep> steps;
    QMap<unsigned, unsigned> accounts; // client pid -> account id, as the clients answered
    // Per process, in how many of the hung test's passes it was hung; unset when the test did not
    // run in this sequence.
    std::optional<std::map<unsigned, int>> hungPasses;
    int hungPassesToConfirm = 3;
};

// Reads the machine (installation, running clients, hosts file) and the steps' results.
ManifestSummary gatherSummary(const SummaryInputs& in);

// The versions the Launcher.xml files of an installation name: the installation folder's own and
// the one above it, which the integrity check reads; each version once, in that order.
QStringList clientVersions(const QString& installPath);

nlohmann::ordered_json summaryJson(const ManifestSummary& summary);

// The replaceable clock's local time, to the second.
QDateTime clockLocalTime();

// The line a run's section of the report starts with: "==== 2026-12-13 09:45:12  <title> ====".
QString sectionHeading(const QString& title, const QDateTime& localTime);

} // namespace kivo::collect
