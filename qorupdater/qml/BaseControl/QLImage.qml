import QtQuick 2.15

// A picture scaled into its box, keeping its shape.
Image {
    fillMode: Image.PreserveAspectFit
    smooth: true
    asynchronous: false
}
