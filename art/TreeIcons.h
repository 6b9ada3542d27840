// The product's icons as Qt resources: the tree image list (by the indexes the pages' trees
// use), the application icon and the tray icon.
#pragma once

#include <QIcon>
#include <QList>

namespace art {

// Indexes into the tree image list. Several trees share one list, so an index may serve
// two nodes that look alike (4: the user PIN node and a public key).
enum TreeImage : int
{
    UsbKey = 0,                  // a key in the key tree
    ContainerClosed = 1,         // container and certificate nodes, collapsed
    ContainerOpen = 2,           // the same nodes, expanded
    Certificate = 3,             // the certificates node of a key; a certificate's subject
    PinKey = 4,                  // the user PIN node
    PublicKey = 4,               // a public key in the certificate tree
    PrivateKey = 5,              // a private key in the certificate tree
    RootCertificate = 6,         // a self-signed CA certificate
    IntermediateCertificate = 7, // a CA certificate issued by another CA
    SystemInfo = 8,              // the system information root
    FingerprintKey = 9,          // a key with a fingerprint sensor
    Lock = 10,                   // a locked PIN, the login page
    KeyName = 11,                // the key name node
    Unlock = 12,                 // logged in
    KeyList = 13,                // the key list root
    Error = 14,                  // a failed key search
    Information = 15,
    Valid = 16,       // a certificate valid today
    Warning = 17,     // a certificate expired or not yet valid
    Fingerprint = 18, // the fingerprint node
    // 19 to 21 are spare and hold the key picture.
    RemoteUnlock = 22, // the remote unlock node
    FingerVein = 23,   // the fingerprint node of a finger-vein key
    TreeImageCount = 24
};

// Makes the resources of this library available; called by every function below, and safe
// to call again.
void initResources();

// The 24 icons of the tree image list, at index i the picture for TreeImage i.
QList<QIcon> treeImageList();

// One icon of the list; a null icon for an index outside 0..23.
QIcon treeIcon(int index);

// The program icon ("MAINICON") and the notification-area icon.
QIcon applicationIcon();
QIcon trayIcon();

} // namespace art
