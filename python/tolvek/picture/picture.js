// Draws the run document of the page (the JSON in <script id="run">) with plotly.js: the
// obstacles, the ensemble's cloud per checkpoint with a time slider, the ensemble's mean path
// and each method's 2-sigma ellipsoids (one per mixture component, more opaque the heavier
// it is). The one definition of the picture, for tolvek.plot and the demo alike.
//
// The run document (every position world frame, m):
//   title        text above the picture
//   up           the world's up direction (against gravity), [x, y, z]
//   spheres      obstacles as [[x, y, z, r], ...]
//   planes       [{"point": [..], "normal": [..]}, ...]
//   target       optional {"min": [..], "max": [..]}: the box the run's question is about
//   times        the checkpoints' times (s)
//   cloud        per checkpoint, the members' positions [[x, y, z], ...]
//   mean         per checkpoint, the members' mean position
//   methods      [{"name": ..., "components": per checkpoint [{"weight": w, "mean": [..],
//                "covariance": [[3 x 3]]}, ...]}, ...]
(function () {
  "use strict";
  var run = JSON.parse(document.getElementById("run").textContent);
  document.title = run.title || document.title;
  var SIGMAS = 2;
  var COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2", "#17becf"];

  // --- Small linear algebra ----------------------------------------------------------------

  // Eigen decomposition of a symmetric 3 x 3 matrix by Jacobi rotations: {values, vectors}
  // with vectors[k] the k-th eigenvector.
  function eigenSymmetric(m) {
    var a = [m[0].slice(), m[1].slice(), m[2].slice()];
    var v = [[1, 0, 0], [0, 1, 0], [0, 0, 1]];
    for (var sweep = 0; sweep < 50; ++sweep) {
      var off = Math.abs(a[0][1]) + Math.abs(a[0][2]) + Math.abs(a[1][2]);
      if (off < 1e-300) break;
      for (var p = 0; p < 2; ++p) {
        for (var q = p + 1; q < 3; ++q) {
          if (a[p][q] === 0) continue;
          var theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
          var t = (theta >= 0 ? 1 : -1) / (Math.abs(theta) + Math.sqrt(theta * theta + 1));
          var c = 1 / Math.sqrt(t * t + 1), s = t * c;
          for (var k = 0; k < 3; ++k) {
            var akp = a[k][p], akq = a[k][q];
            a[k][p] = c * akp - s * akq;
            a[k][q] = s * akp + c * akq;
          }
          for (k = 0; k < 3; ++k) {
            var apk = a[p][k], aqk = a[q][k];
            a[p][k] = c * apk - s * aqk;
            a[q][k] = s * apk + c * aqk;
          }
          for (k = 0; k < 3; ++k) {
            var vkp = v[k][p], vkq = v[k][q];
            v[k][p] = c * vkp - s * vkq;
            v[k][q] = s * vkp + c * vkq;
          }
        }
      }
    }
    return {
      values: [a[0][0], a[1][1], a[2][2]],
      vectors: [0, 1, 2].map(function (k) { return [v[0][k], v[1][k], v[2][k]]; })
    };
  }

  // A triangulated unit sphere: points and triangles (i, j, k).
  function unitSphere(rings, segments) {
    var points = [], i = [], j = [], k = [];
    for (var r = 0; r <= rings; ++r) {
      var phi = Math.PI * r / rings;
      for (var s = 0; s < segments; ++s) {
        var theta = 2 * Math.PI * s / segments;
        points.push([Math.sin(phi) * Math.cos(theta), Math.cos(phi), Math.sin(phi) * Math.sin(theta)]);
      }
    }
    for (r = 0; r < rings; ++r) {
      for (s = 0; s < segments; ++s) {
        var a = r * segments + s, b = r * segments + (s + 1) % segments;
        var c = a + segments, d = b + segments;
        i.push(a, b); j.push(c, c); k.push(b, d);
      }
    }
    return {points: points, i: i, j: j, k: k};
  }
  var SPHERE = unitSphere(8, 14);

  // Appends the image of the unit sphere under x -> center + M x to a mesh {x, y, z, i, j, k}.
  function appendMapped(mesh, center, matrix) {
    var base = mesh.x.length;
    SPHERE.points.forEach(function (p) {
      mesh.x.push(center[0] + matrix[0][0] * p[0] + matrix[0][1] * p[1] + matrix[0][2] * p[2]);
      mesh.y.push(center[1] + matrix[1][0] * p[0] + matrix[1][1] * p[1] + matrix[1][2] * p[2]);
      mesh.z.push(center[2] + matrix[2][0] * p[0] + matrix[2][1] * p[1] + matrix[2][2] * p[2]);
    });
    for (var t = 0; t < SPHERE.i.length; ++t) {
      mesh.i.push(base + SPHERE.i[t]); mesh.j.push(base + SPHERE.j[t]); mesh.k.push(base + SPHERE.k[t]);
    }
  }
  function emptyMesh() { return {x: [], y: [], z: [], i: [], j: [], k: []}; }

  // The SIGMAS-sigma ellipsoid of a position covariance: columns of M are the scaled axes.
  function ellipsoidMesh(mean, covariance) {
    var e = eigenSymmetric(covariance), m = [[0, 0, 0], [0, 0, 0], [0, 0, 0]];
    for (var axis = 0; axis < 3; ++axis) {
      var length = SIGMAS * Math.sqrt(Math.max(e.values[axis], 0));
      for (var row = 0; row < 3; ++row) m[row][axis] = e.vectors[axis][row] * length;
    }
    var mesh = emptyMesh();
    appendMapped(mesh, mean, m);
    return mesh;
  }

  // --- Bounds --------------------------------------------------------------------------------

  var low = [Infinity, Infinity, Infinity], high = [-Infinity, -Infinity, -Infinity];
  function include(p, margin) {
    for (var a = 0; a < 3; ++a) {
      low[a] = Math.min(low[a], p[a] - (margin || 0));
      high[a] = Math.max(high[a], p[a] + (margin || 0));
    }
  }
  (run.spheres || []).forEach(function (s) { include(s, s[3]); });
  (run.cloud || []).forEach(function (points) { points.forEach(function (p) { include(p); }); });
  (run.mean || []).forEach(function (p) { include(p); });
  (run.planes || []).forEach(function (plane) { include(plane.point); });
  if (run.target) { include(run.target.min); include(run.target.max); }
  if (!isFinite(low[0])) { low = [-1, -1, -1]; high = [1, 1, 1]; }
  var size = Math.max(high[0] - low[0], high[1] - low[1], high[2] - low[2], 1e-3);
  for (var a = 0; a < 3; ++a) { low[a] -= 0.05 * size; high[a] += 0.05 * size; }

  // --- Static traces ---------------------------------------------------------------------------

  var traces = [];
  var obstacles = emptyMesh();
  (run.spheres || []).forEach(function (s) {
    appendMapped(obstacles, s, [[s[3], 0, 0], [0, s[3], 0], [0, 0, s[3]]]);
  });
  traces.push(Object.assign({type: "mesh3d", name: "obstacles", color: "#9a9a9a", opacity: 1,
                             flatshading: false, hoverinfo: "name", showlegend: true}, obstacles));

  // A plane as the square of side 'size' around the point of the plane nearest the middle.
  var planes = emptyMesh();
  (run.planes || []).forEach(function (plane) {
    var n = plane.normal, length = Math.hypot(n[0], n[1], n[2]) || 1;
    n = [n[0] / length, n[1] / length, n[2] / length];
    var middle = [0, 1, 2].map(function (a) { return (low[a] + high[a]) / 2; });
    var d = (middle[0] - plane.point[0]) * n[0] + (middle[1] - plane.point[1]) * n[1] + (middle[2] - plane.point[2]) * n[2];
    var c = [middle[0] - d * n[0], middle[1] - d * n[1], middle[2] - d * n[2]];
    var helper = Math.abs(n[0]) < 0.9 ? [1, 0, 0] : [0, 1, 0];
    var u = [n[1] * helper[2] - n[2] * helper[1], n[2] * helper[0] - n[0] * helper[2], n[0] * helper[1] - n[1] * helper[0]];
    length = Math.hypot(u[0], u[1], u[2]);
    u = u.map(function (x) { return x / length; });
    var w = [n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]];
    var base = planes.x.length, h = size;
    [[-1, -1], [1, -1], [1, 1], [-1, 1]].forEach(function (corner) {
      planes.x.push(c[0] + h * (corner[0] * u[0] + corner[1] * w[0]));
      planes.y.push(c[1] + h * (corner[0] * u[1] + corner[1] * w[1]));
      planes.z.push(c[2] + h * (corner[0] * u[2] + corner[1] * w[2]));
    });
    planes.i.push(base, base); planes.j.push(base + 1, base + 2); planes.k.push(base + 2, base + 3);
  });
  traces.push(Object.assign({type: "mesh3d", name: "planes", color: "#c8b88a", opacity: 0.35,
                             hoverinfo: "name", showlegend: true}, planes));

  if (run.target) {
    var lo = run.target.min, hi = run.target.max, box = {x: [], y: [], z: []};
    // Corner c has bit 0 for x, 1 for y, 2 for z (0: low, 1: high); an edge joins corners
    // that differ in one bit.
    var edges = [];
    for (var corner = 0; corner < 8; ++corner) {
      for (var bit = 1; bit < 8; bit <<= 1) if (!(corner & bit)) edges.push([corner, corner | bit]);
    }
    edges.forEach(function (edge) {
      edge.forEach(function (corner) {
        box.x.push(corner & 1 ? hi[0] : lo[0]);
        box.y.push(corner & 2 ? hi[1] : lo[1]);
        box.z.push(corner & 4 ? hi[2] : lo[2]);
      });
      box.x.push(null); box.y.push(null); box.z.push(null);
    });
    traces.push(Object.assign({type: "scatter3d", mode: "lines", name: "target", line: {color: "#2ca02c", width: 4},
                               hoverinfo: "name"}, box));
  }

  var mean = run.mean || [];
  traces.push({type: "scatter3d", mode: "lines", name: "ensemble mean path", line: {color: "#000", width: 4},
               x: mean.map(function (p) { return p[0]; }), y: mean.map(function (p) { return p[1]; }),
               z: mean.map(function (p) { return p[2]; }), hoverinfo: "name"});

  // --- Traces that change with the checkpoint -------------------------------------------------

  var times = run.times || [];
  var cloudTrace = traces.length;
  function cloudAt(k) {
    var points = (run.cloud || [])[k] || [];
    return {x: points.map(function (p) { return p[0]; }), y: points.map(function (p) { return p[1]; }),
            z: points.map(function (p) { return p[2]; })};
  }
  traces.push(Object.assign({type: "scatter3d", mode: "markers", name: "ensemble members",
                             marker: {size: 2, color: "#555", opacity: 0.5}, hoverinfo: "name"}, cloudAt(0)));
  var meanTrace = traces.length;
  function meanAt(k) { var p = mean[k] || [null, null, null]; return {x: [p[0]], y: [p[1]], z: [p[2]]}; }
  traces.push(Object.assign({type: "scatter3d", mode: "markers", name: "ensemble mean",
                             marker: {size: 5, color: "#000"}, hoverinfo: "name", showlegend: false}, meanAt(0)));

  // One mesh trace per method and component slot; slots a checkpoint does not fill stay empty.
  var slots = [];
  (run.methods || []).forEach(function (method, m) {
    var most = 1;
    method.components.forEach(function (c) { most = Math.max(most, c.length); });
    for (var slot = 0; slot < most; ++slot) {
      slots.push({method: m, slot: slot, trace: traces.length});
      traces.push(Object.assign({type: "mesh3d", name: method.name, legendgroup: method.name,
                                 showlegend: slot === 0, color: COLOURS[m % COLOURS.length], opacity: 0.4,
                                 hoverinfo: "text", text: method.name}, emptyMesh()));
    }
  });
  function slotAt(s, k) {
    var method = run.methods[s.method], components = method.components[k] || [];
    var c = components[s.slot];
    if (!c) return Object.assign({opacity: 0.4, text: method.name}, emptyMesh());
    var weight = c.weight === undefined ? 1 : c.weight;
    return Object.assign({opacity: 0.12 + 0.5 * weight,
                          text: method.name + (components.length > 1 ? ", component " + (s.slot + 1) + ", weight " + weight.toFixed(3) : "")},
                         ellipsoidMesh(c.mean, c.covariance));
  }

  var changing = [cloudTrace, meanTrace].concat(slots.map(function (s) { return s.trace; }));
  function frameData(k) {
    return [cloudAt(k), meanAt(k)].concat(slots.map(function (s) { return slotAt(s, k); }));
  }
  slots.forEach(function (s) { Object.assign(traces[s.trace], slotAt(s, 0)); });

  var frames = times.map(function (t, k) {
    return {name: String(k), data: frameData(k), traces: changing};
  });
  function label(t) { return t.toFixed(2) + " s"; }
  var animation = {mode: "immediate", frame: {duration: 0, redraw: true}, transition: {duration: 0}};
  var up = run.up || [0, 1, 0];
  var ranges = {};
  ["xaxis", "yaxis", "zaxis"].forEach(function (axis, a) {
    ranges[axis] = {range: [low[a], high[a]], title: {text: "xyz"[a] + " (m)"}};
  });
  var extent = [0, 1, 2].map(function (a) { return (high[a] - low[a]) / size; });
  // The camera looks along the flattest axis across the up direction, a little from above.
  var upAxis = [0, 1, 2].reduce(function (best, a) { return Math.abs(up[a]) > Math.abs(up[best]) ? a : best; }, 0);
  var across = [0, 1, 2].filter(function (a) { return a !== upAxis; });
  var depth = extent[across[0]] <= extent[across[1]] ? across[0] : across[1];
  var eye = [0, 0, 0];
  eye[depth] = 1.6;
  eye[upAxis] = 0.6 * (up[upAxis] >= 0 ? 1 : -1);
  eye[across[0] === depth ? across[1] : across[0]] = 0.35;
  var layout = {
    title: {text: run.title || ""},
    margin: {l: 0, r: 0, t: 40, b: 0},
    legend: {x: 0, y: 1},
    scene: Object.assign({aspectmode: "manual", aspectratio: {x: extent[0], y: extent[1], z: extent[2]},
                          camera: {up: {x: up[0], y: up[1], z: up[2]}, eye: {x: eye[0], y: eye[1], z: eye[2]}}},
                         ranges),
    sliders: [{
      active: 0, x: 0.12, len: 0.88, pad: {t: 10, b: 10}, currentvalue: {prefix: "t = "},
      steps: times.map(function (t, k) {
        return {label: label(t), method: "animate", args: [[String(k)], animation]};
      })
    }],
    updatemenus: [{
      type: "buttons", direction: "left", showactive: false, x: 0, y: 0, xanchor: "left", yanchor: "top",
      pad: {t: 30},
      buttons: [
        {label: "Play", method: "animate", args: [null, {mode: "immediate", fromcurrent: true,
                                                          frame: {duration: 300, redraw: true}, transition: {duration: 0}}]},
        {label: "Pause", method: "animate", args: [[null], animation]}
      ]
    }]
  };
  var element = document.getElementById("picture");
  window.tolvekPicture = {ready: false, cloudTrace: cloudTrace, checkpoints: times.length};
  Plotly.newPlot(element, traces, layout, {responsive: true}).then(function () {
    return Plotly.addFrames(element, frames);
  }).then(function () {
    window.tolvekPicture.ready = true;
  });
})();
