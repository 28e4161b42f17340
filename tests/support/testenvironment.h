#pragma once

#include <QString>

// Every test process runs with its own user folders: XDG_DATA_HOME,
// XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_STATE_HOME, XDG_RUNTIME_DIR and HOME
// point into a fresh temporary folder that is removed at exit. Nothing a test writes can
// reach the real user's files or another test running at the same time.
namespace TestEnvironment {

// Called by PD_TEST_MAIN before the application object exists.
void isolate();
// The temporary home of this test process.
QString root();
// Folder of the build tree (for helper programs such as fakephone).
QString binaryDir();
// The headless platform with a common desktop screen (1920 x 1080, 96 dpi)
// instead of its own 800 x 800 one, so that windows fit it as they fit a
// user's; isolate() picks it when the platform is plain "offscreen".
QString offscreenPlatform();

} // namespace TestEnvironment

#define PD_TEST_MAIN_IMPL(TestObject, AppClass)                                                    \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        TestEnvironment::isolate();                                                                \
        AppClass app(argc, argv);                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

// A test of model code: QCoreApplication only.
#define PD_TEST_MAIN(TestObject) PD_TEST_MAIN_IMPL(TestObject, QCoreApplication)
// A test that shows widgets (offscreen in CI).
#define PD_TEST_GUI_MAIN(TestObject) PD_TEST_MAIN_IMPL(TestObject, QApplication)
