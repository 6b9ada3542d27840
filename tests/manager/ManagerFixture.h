// Shared set-up of the manager's widget tests: a private simulated-key store, the window built
// with the simulated key's libraries, scripted message boxes and small tree helpers.
#pragma once

#include "MainForm.h"
#include "common/gateway/RealTokenGateway.h"
#include "common/ui/MessageBoxes.h"

#include <QAction>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

class ManagerTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the simtoken command on this test's store; fails the test when it fails.
    QString Sim(const QStringList &args);
    // Configuration naming the simulated key's libraries; an empty application folder so no
    // monitor is started and no picture is loaded.
    manager::ManagerConfig Config() const;
    // Creates and shows the window, and waits until its first key search is done.
    manager::TMainForm *Start(const manager::ManagerConfig &config);
    manager::TMainForm *Start() { return Start(Config()); }

    template <typename T> T *Find(const char *name) const
    {
        T *w = window_->findChild<T *>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QTreeWidget *Tree() const { return Find<QTreeWidget>("tv"); }
    QStackedWidget *Pages() const { return Find<QStackedWidget>("RPC"); }
    QAction *Action(const char *name) const { return Find<QAction>(name); }
    QTreeWidgetItem *KeyNode(int key) const { return Tree()->topLevelItem(0)->child(key); }
    // Selects a page node of a key (0 user PIN, 1 key name, 2 certificates, ...).
    void SelectKeyPage(int key, int page);
    // Logs in to key 0 with the PIN through the login page.
    void Login(int key, const QString &pin);
    // Fills the user PIN change page of key 0 (shown by this).
    void FillPinChange(const QString &oldPin, const QString &newPin1, const QString &newPin2);
    // Runs act and closes the modal dialog it opens; true when one was opened within waitMs.
    static bool OpensDialog(const std::function<void()> &act, int waitMs = 1000);
    QStringList Messages() { return MessageBoxes::takeShownTexts(); }
    static QStringList Children(const QTreeWidgetItem *node);

    QString home_;
    QString appFolder_;
    RealTokenGateway gateway_;
    std::unique_ptr<manager::TMainForm> window_;
};
