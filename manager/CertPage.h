// Certificate page (TabSheet5): the container and certificate tree of the logged-in key,
// showing a certificate, reloading the key's objects, and the logout.
#pragma once

#include "Page.h"

class QMenu;
class QTreeWidgetItem;

namespace manager {

class TCertPage : public TPage
{
    Q_OBJECT

public:
    TCertPage(const TPageContext &context, QWidget *parent = nullptr);

    void ApplyTexts() override;
    void UpdateActions() override;

    // Rebuilds the tree of the key (a model position): its containers, and per container its
    // exchange and signature certificates with subject, public key and private key.
    void BuildCertTree(int key);
    // Focus to the certificate tree.
    void FocusTree();

    void OnListCert();
    void OnRefreshCerts();
    void OnLogout();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void OnCertContextMenu(const QPoint &pos);
    int32_t ReadPublicKey(int32_t slot, const QString &container, int32_t spec, int32_t keyBits,
                          int32_t *algorithm, int32_t *bits);
    static void UpdateCertNodeImage(QTreeWidgetItem *node);

    QTreeWidget *tvCert = nullptr;
    QMenu *PMCertInfo = nullptr;
    QAction *AcListCert = nullptr;
    QAction *Aclogout = nullptr;
    QAction *Acrefresh = nullptr;
};

} // namespace manager
