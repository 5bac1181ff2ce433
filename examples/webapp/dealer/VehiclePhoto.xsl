<?xml version="1.0" encoding="UTF-8"?>
<!-- The staff's photo upload for a vehicle, with the upload's progress page beside the form:
     the form posts the file to ZOLT_UploadFile under this page's upload id, and the frame
     beside it watches that id (with scripts it opens as the upload starts; without, the link
     opens it). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Layout.xsl"/>
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:variable name="car" select="document/Vehicle"/>
    <!-- The id by which the progress page finds this page's upload: the time and number of
         this request, which no other page of the server shares. -->
    <xsl:variable name="params" select="document/ZOLT_Params"/>
    <xsl:variable name="id" select="concat(translate($params/ZOLT_Date, '/: ', ''), '-', $params/ZOLT_RequestNo)"/>
    <xsl:call-template name="page">
      <xsl:with-param name="title">Photo of <xsl:value-of select="concat($car/MAKE, ' ', $car/MODEL)"/></xsl:with-param>
      <xsl:with-param name="body">
        <h2>A photo of the <a href="/Vehicle?id={$car/VEHICLE_ID}"><xsl:value-of select="concat($car/MAKE, ' ', $car/MODEL, ' (', $car/YEAR, ')')"/></a></h2>
        <form id="photo-form" method="post" enctype="multipart/form-data" target="upload-answer"
              action="/ZOLT_UploadFile?ZOLT_RequestID={$id}" data-progress="/ZOLT_UploadProgress?ZOLT_RequestID={$id}">
          <!-- The upload stores a file under its field's name: one name per vehicle and upload. -->
          <label>Photo <input type="file" name="Vehicle{$car/VEHICLE_ID}-{$id}.jpg" accept="image/jpeg" required="required"/></label>
          <button type="submit">Upload</button>
          <a id="progress-link" href="/ZOLT_UploadProgress?ZOLT_RequestID={$id}" target="upload-progress">Watch the upload</a>
        </form>
        <iframe name="upload-progress" id="upload-progress" title="Upload progress" width="460" height="160"></iframe>
        <iframe name="upload-answer" id="upload-answer" title="Upload answer" width="460" height="60"></iframe>
        <script>
          document.getElementById("photo-form").addEventListener("submit", function () {
            document.getElementById("upload-progress").src = this.dataset.progress;
          });
        </script>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
