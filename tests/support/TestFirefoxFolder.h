// A Firefox folder with a profile list written by a test, in a home that outlives the test: the
// folder, and any other folder the test put profiles in, are removed again when the test ends, so
// that later tests find none of its profiles.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <string>
#include <vector>

class TestFirefoxFolder
{
public:
    // folder: where profiles.ini goes; alsoRemoved: further folders removed at the end.
    explicit TestFirefoxFolder(std::string folder, std::vector<std::string> alsoRemoved = {})
        : folder_(std::move(folder)), removed_(std::move(alsoRemoved))
    {
        removed_.insert(removed_.begin(), folder_);
    }
    ~TestFirefoxFolder()
    {
        for (const std::string &dir : removed_)
            QDir(QString::fromStdString(dir)).removeRecursively();
    }
    TestFirefoxFolder(const TestFirefoxFolder &) = delete;
    TestFirefoxFolder &operator=(const TestFirefoxFolder &) = delete;

    const std::string &path() const { return folder_; }

    // Writes the profile list (profiles.ini) with this text; false when it could not.
    bool WriteProfiles(const std::string &text) const
    {
        if (!QDir().mkpath(QString::fromStdString(folder_)))
            return false;
        QFile ini(QString::fromStdString(folder_ + "/profiles.ini"));
        return ini.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               ini.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
    }

private:
    std::string folder_;
    std::vector<std::string> removed_;
};
