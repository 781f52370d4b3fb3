#pragma once

#include <vector>

#include <QByteArray>
#include <QtGlobal>

// Sets environment variables for the servers started while it lives: the
// values given, or the old ones followed by them where appended.
class TServerEnvironment {
public:
    struct TSetting {
        const char* Name;
        QByteArray Value;
        bool Append = false;
    };
    explicit TServerEnvironment(const std::vector<TSetting>& settings) {
        for (const TSetting& setting : settings) {
            const bool had = qEnvironmentVariableIsSet(setting.Name);
            const QByteArray old = qgetenv(setting.Name);
            m_old.push_back({setting.Name, old, had});
            qputenv(setting.Name, setting.Append ? old + setting.Value : setting.Value);
        }
    }
    ~TServerEnvironment() {
        for (const TSetting& old : m_old) {
            if (old.Append)
                qputenv(old.Name, old.Value);
            else
                qunsetenv(old.Name);
        }
    }
    TServerEnvironment(const TServerEnvironment&) = delete;
    TServerEnvironment& operator=(const TServerEnvironment&) = delete;

private:
    std::vector<TSetting> m_old; // Append: the variable was set before
};
