// Decodes a JPEG file with Go's image/jpeg and writes what it decoded, so
// that the tests can compare this independent decoder's output for two
// streams: a line "width height planes", then each plane (Y, Cb, Cr of a
// YCbCr image at their own sampled sizes, or the one gray plane) row by row,
// each plane preceded by a line "width height".
//
//	go_jpeg_decode IN.jpg OUT
package main

import (
	"bufio"
	"fmt"
	"image"
	"image/jpeg"
	"os"
)

type plane struct {
	pix    []byte
	stride int
	w, h   int
}

func main() {
	if len(os.Args) != 3 {
		fmt.Fprintln(os.Stderr, "usage: go_jpeg_decode IN.jpg OUT")
		os.Exit(2)
	}
	in, err := os.Open(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	defer in.Close()
	img, err := jpeg.Decode(bufio.NewReader(in))
	if err != nil {
		fmt.Fprintln(os.Stderr, "decode:", err)
		os.Exit(1)
	}
	var planes []plane
	b := img.Bounds()
	switch m := img.(type) {
	case *image.Gray:
		planes = []plane{{m.Pix, m.Stride, b.Dx(), b.Dy()}}
	case *image.YCbCr:
		c := m.COffset(b.Max.X-1, b.Max.Y-1) - m.COffset(b.Min.X, b.Min.Y)
		cw := c%m.CStride + 1
		ch := c/m.CStride + 1
		planes = []plane{{m.Y, m.YStride, b.Dx(), b.Dy()}, {m.Cb, m.CStride, cw, ch},
			{m.Cr, m.CStride, cw, ch}}
	default:
		fmt.Fprintf(os.Stderr, "unexpected image type %T\n", img)
		os.Exit(1)
	}
	out, err := os.Create(os.Args[2])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	w := bufio.NewWriter(out)
	fmt.Fprintf(w, "%d %d %d\n", b.Dx(), b.Dy(), len(planes))
	for _, p := range planes {
		fmt.Fprintf(w, "%d %d\n", p.w, p.h)
		for y := 0; y < p.h; y++ {
			w.Write(p.pix[y*p.stride : y*p.stride+p.w])
		}
	}
	if err := w.Flush(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	if err := out.Close(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
