#pragma once
// The one application object of a test program, ended after the last test.
// GoogleTest tears its environments down inside main(), while Qt's own
// globals still live; so the application (and whatever hangs off it) is
// freed before the process ends and the leak check sees only what really
// leaked. A test program that runs its tests again (--gtest_repeat) gets a
// fresh application on the next call.
// GUI thread only (the test's thread).

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace testsupport {

class ApplicationOwner : public ::testing::Environment
{
public:
    // beforeEnd runs while the application still exists (e.g. to check that
    // every window of the tests is gone); ended runs once it is deleted.
    ApplicationOwner(std::unique_ptr<QCoreApplication> app, std::function<void()> beforeEnd,
                     std::function<void()> ended)
        : m_app(std::move(app)), m_beforeEnd(std::move(beforeEnd)), m_ended(std::move(ended))
    {
    }

    void TearDown() override
    {
        if (!m_app)
            return;
        // Objects whose deleteLater() has not been carried out yet.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (m_beforeEnd)
            m_beforeEnd();
        m_app.reset();
        if (m_ended)
            m_ended();
    }

private:
    std::unique_ptr<QCoreApplication> m_app;
    std::function<void()> m_beforeEnd;
    std::function<void()> m_ended;
};

// Makes the application with make() and hands it to GoogleTest (which owns
// the environment); returns it for the caller's use until the tests end.
template <class App, class Make>
App &ownApplicationUntilTestsEnd(Make make, std::function<void()> beforeEnd = {}, std::function<void()> ended = {})
{
    std::unique_ptr<App> app = make();
    App &ref = *app;
    ::testing::AddGlobalTestEnvironment(new ApplicationOwner(std::move(app), std::move(beforeEnd), std::move(ended)));
    return ref;
}

} // namespace testsupport
