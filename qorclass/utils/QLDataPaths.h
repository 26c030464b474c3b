#pragma once
// Where the client keeps its files on this platform: the brand's company and
// product name the application, which places the data folder (Qt's
// application-data location) and the native settings (an INI file in the
// user's configuration folder).
#include <QString>

class QLBrandConfig;

namespace QLDataPaths {

// Organisation and application names from the brand; native settings as INI.
void applyBrand(const QLBrandConfig& brand);
// The application-data folder for the names applied (not created).
QString appDataFolder();
// True when path lies inside folder (both made absolute and clean; the
// folder itself is not inside).
bool liesIn(const QString& path, const QString& folder);

}  // namespace QLDataPaths
