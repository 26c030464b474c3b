import QtQuick 2.15
import QtQuick.Window 2.15

// The cloud-storage window, opened by the route manager's cloud-disk key.
Window {
    id: disk
    objectName: "cloudDiskWindow"
    transientParent: null
    width: 960
    height: 640
    visible: false
    color: "#283593"
    title: qlBrandConfig.product

    Connections {
        target: routeMgr
        function onAppCloudDiskReload(urlKey) {
            if (urlKey !== "qlCloudDisk") return
            disk.show()
            disk.raise()
            disk.requestActivate()
        }
    }
}
