#pragma once

// Watches the window system's start inside the application object's
// constructor. Where no display can be opened Qt would abort with advice
// about reinstalling; instead the program says in one line that it needs a
// desktop session and ends with NoDisplayStatus. Anything else Qt reports
// meanwhile goes on to the usual handler once the start has succeeded.
class TPlatformStart {
public:
    static constexpr int NoDisplayStatus = 3;

    TPlatformStart();
    ~TPlatformStart();
    TPlatformStart(const TPlatformStart&) = delete;
    TPlatformStart& operator=(const TPlatformStart&) = delete;

    // The start succeeded: hands on what was held back and stops watching.
    void Done();

private:
    bool m_watching = true;
};
